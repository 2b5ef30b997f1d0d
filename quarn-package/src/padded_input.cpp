#include "padded_input.hpp"

#include <simdjson.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <system_error>

#include "quarn_package/profile_json.hpp"

namespace quarn_package::detail {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

[[noreturn]] void fail(std::string_view source, std::string_view problem) {
  throw ProfileError(std::string(source) + ": " + std::string(problem));
}

}  // namespace

PaddedInput PaddedInput::with_size(std::size_t size) {
  PaddedInput input;
  input.capacity_ = size + simdjson::SIMDJSON_PADDING;
  // Not value-initialised: the caller overwrites the input bytes at once, and
  // zeroing gigabytes first would cost a pass over memory for nothing.
  input.data_.reset(new char[input.capacity_]);
  input.truncate(size);
  return input;
}

void PaddedInput::truncate(std::size_t size) noexcept {
  size_ = size;
  std::memset(data_.get() + size_, 0, capacity_ - size_);
}

PaddedInput read_file(const std::filesystem::path& path, const std::string& source) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) fail(source, "cannot read: it is a directory");
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) fail(source, std::string("cannot open: ") + std::strerror(errno));

  // A regular file is read into a buffer of its size in one call; anything
  // else (a pipe, a device) or a file that grows meanwhile continues in
  // doubling chunks.
  const std::uintmax_t expected = std::filesystem::file_size(path, error);
  std::size_t capacity = error ? std::size_t{1} << 16 : static_cast<std::size_t>(expected) + 1;
  PaddedInput input = PaddedInput::with_size(capacity);
  std::size_t size = 0;
  while (true) {
    size += std::fread(input.data() + size, 1, capacity - size, file.get());
    if (std::ferror(file.get())) fail(source, std::string("cannot read: ") + std::strerror(errno));
    if (size < capacity) break;
    capacity *= 2;
    PaddedInput larger = PaddedInput::with_size(capacity);
    std::memcpy(larger.data(), input.data(), size);
    input = std::move(larger);
  }
  input.truncate(size);
  return input;
}

PaddedInput read_stream(std::istream& in, std::string_view source) {
  std::size_t capacity = std::size_t{1} << 16;
  PaddedInput input = PaddedInput::with_size(capacity);
  std::size_t size = 0;
  while (in) {
    if (size == capacity) {
      capacity *= 2;
      PaddedInput larger = PaddedInput::with_size(capacity);
      std::memcpy(larger.data(), input.data(), size);
      input = std::move(larger);
    }
    in.read(input.data() + size, static_cast<std::streamsize>(capacity - size));
    size += static_cast<std::size_t>(in.gcount());
  }
  if (in.bad()) fail(source, "cannot read: the stream failed");
  input.truncate(size);
  return input;
}

PaddedInput copy_text(std::string_view text) {
  PaddedInput input = PaddedInput::with_size(text.size());
  if (!text.empty()) std::memcpy(input.data(), text.data(), text.size());
  return input;
}

}  // namespace quarn_package::detail
