#include "padded_input.hpp"

#include <simdjson.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <system_error>

#include "quarn_package/profile_json.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define QUARN_HAS_MMAP 1
#endif

namespace quarn_package::detail {

void ReleaseInput::operator()(char* data) const noexcept {
#ifdef QUARN_HAS_MMAP
  if (mapped_length != 0) {
    ::munmap(data, mapped_length);
    return;
  }
#endif
  delete[] data;
}

#ifdef QUARN_HAS_MMAP
// Maps `size` bytes of the open file followed by at least the parser's
// padding of zero bytes: an anonymous zeroed region is reserved first and the
// file is mapped over its start. Returns an empty input when mapping fails,
// and the caller then reads the file instead. The file must not shrink while
// the mapping lives; the mapping is released as soon as the parse is over.
PaddedInput map_file(int descriptor, std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = (size + simdjson::SIMDJSON_PADDING + page - 1) / page * page;
  void* region = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return {};
  int flags = MAP_PRIVATE | MAP_FIXED;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // fault the whole file in with one call, not page by page
#endif
  if (::mmap(region, size, PROT_READ, flags, descriptor, 0) == MAP_FAILED) {
    ::munmap(region, length);
    return {};
  }
  PaddedInput input;
  input.data_ = std::unique_ptr<char[], ReleaseInput>(static_cast<char*>(region), ReleaseInput{length});
  input.size_ = size;
  input.capacity_ = size + simdjson::SIMDJSON_PADDING;
  return input;
}
#endif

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
  input.data_ = std::unique_ptr<char[], ReleaseInput>(new char[input.capacity_], ReleaseInput{});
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
#ifdef QUARN_HAS_MMAP
  struct stat status {};
  if (::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    PaddedInput mapped = map_file(::fileno(file.get()), static_cast<std::size_t>(status.st_size));
    if (mapped.data() != nullptr) return mapped;
  }
#endif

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
  // A stream that has already failed (a file that did not open) is not an
  // empty input.
  if (!in) fail(source, "cannot read: the stream failed");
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
