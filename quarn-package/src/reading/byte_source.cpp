/*
 * Hands out the bytes of a text, a descriptor or a stream in order, through one read interface.
 * OpenFile opens a path once; for a regular file with a size it builds a FileInput, whose sources
 * each keep their own offset and share the one descriptor. Otherwise in_order() reads the
 * descriptor itself. The file sources hold only the descriptor's number and a view of the name, so
 * the OpenFile must outlive them.
 */
#include "byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <system_error>

#include "quarn_package/profile_json.hpp"

namespace quarn_package::detail {
namespace {

static_assert(sizeof(off_t) >= 8, "file offsets must be 64-bit");

[[noreturn]] void fail(std::string_view source, std::string_view problem) {
  throw ProfileError(std::string(source) + ": " + std::string(problem));
}

// Takes the error by value, so that errno is read before building the message can change it.
[[noreturn]] void fail_errno(std::string_view source, std::string_view what, int error) {
  fail(source, std::string(what) + std::strerror(error));
}

class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view rest) noexcept : rest_(rest) {}
  std::size_t read(char* out, std::size_t size) override {
    const std::size_t count = std::min(size, rest_.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
    if (count != 0) std::memcpy(out, rest_.data(), count);
    rest_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view rest_;
};

// Reads a regular file from an offset up to the size it had when it was
// opened. A file that ends sooner has been cut while it was read.
class FileSource final : public ByteSource {
 public:
  FileSource(int descriptor, std::uint64_t offset, std::uint64_t size, std::string_view source)
      : descriptor_(descriptor), offset_(offset), size_(size), source_(source) {}
  std::size_t read(char* out, std::size_t size) override {
    // Also covers an offset past the end, where the subtraction below would wrap around.
    if (offset_ >= size_) return 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset_));
    while (true) {
      // pread leaves the descriptor's own position alone, so sources on several threads do not
      // disturb each other.
      const ssize_t count = ::pread(descriptor_, out, wanted, static_cast<off_t>(offset_));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) fail_errno(source_, "cannot read: ", errno);
      if (count == 0)
        throw ProfileChanged(std::string(source_) +
                             ": cannot read: the file changed while it was read");
      // A short read is fine: with 100 bytes wanted and 40 given, the next call goes on 40
      // further.
      offset_ += static_cast<std::uint64_t>(count);
      return static_cast<std::size_t>(count);
    }
  }

 private:
  int descriptor_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::string_view source_;
};

class FileInput final : public PositionalInput {
 public:
  FileInput(int descriptor, std::uint64_t size, std::string_view source)
      : descriptor_(descriptor), size_(size), source_(source) {}
  std::uint64_t size() const noexcept override { return size_; }
  std::unique_ptr<ByteSource> from(std::uint64_t offset) const override {
    return std::make_unique<FileSource>(descriptor_, offset, size_, source_);
  }

 private:
  int descriptor_;
  std::uint64_t size_;
  std::string_view source_;
};

// Reads a pipe, a device or anything else without a size, in order.
class DescriptorSource final : public ByteSource {
 public:
  DescriptorSource(int descriptor, std::string_view source)
      : descriptor_(descriptor), source_(source) {}
  std::size_t read(char* out, std::size_t size) override {
    while (true) {
      const ssize_t count = ::read(descriptor_, out, size);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) fail_errno(source_, "cannot read: ", errno);
      return static_cast<std::size_t>(count);
    }
  }

 private:
  int descriptor_;
  std::string_view source_;
};

class StreamSource final : public ByteSource {
 public:
  StreamSource(std::istream& in, std::string_view source) : in_(in), source_(source) {}
  std::size_t read(char* out, std::size_t size) override {
    // The read that meets the end sets the fail bit but still delivers its bytes. With 10 bytes
    // left and 16 asked for, one call returns 10 and the next stops here with 0.
    if (!in_) return 0;
    in_.read(out, static_cast<std::streamsize>(size));
    if (in_.bad()) fail(source_, "cannot read: the stream failed");
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
  std::string source_;
};

}  // namespace

std::unique_ptr<ByteSource> TextInput::from(std::uint64_t offset) const {
  // Clamped because substr throws for a position past the end; such an offset gives an empty
  // source instead.
  const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text_.size()));
  return std::make_unique<TextSource>(text_.substr(from));
}

OpenFile::OpenFile(const std::filesystem::path& path, std::string_view source) : source_(source) {
  std::error_code error;
  // Checked first because opening a directory read-only can succeed and fail only at the first
  // read. An error here is ignored: the call then returns false, and open reports the cause.
  if (std::filesystem::is_directory(path, error)) fail(source_, "cannot read: it is a directory");
  descriptor_.value = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor_.value < 0) fail_errno(source_, "cannot open: ", errno);
  struct stat status {};
  if (::fstat(descriptor_.value, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    positional_ = std::make_unique<FileInput>(descriptor_.value,
                                              static_cast<std::uint64_t>(status.st_size), source_);
  }
}

OpenFile::Descriptor::~Descriptor() {
  if (value >= 0) ::close(value);
}

std::unique_ptr<ByteSource> OpenFile::in_order() const {
  // Each positional source starts at 0 afresh, whereas a DescriptorSource continues from wherever
  // the descriptor's position stands.
  if (positional_) return positional_->from(0);
  return std::make_unique<DescriptorSource>(descriptor_.value, source_);
}

std::unique_ptr<ByteSource> stream_source(std::istream& in, std::string_view source) {
  // A stream that has already failed (a file that did not open) is not an
  // empty input.
  if (!in) fail(source, "cannot read: the stream failed");
  return std::make_unique<StreamSource>(in, source);
}

}  // namespace quarn_package::detail
