// Whole inputs held in one buffer with the zeroed tail that the JSON parser
// may read past the end, filled in one go from a file, a stream or a text.
// A regular file is mapped into memory rather than copied: the pages it
// already has in the page cache are used as they are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace quarn_package::detail {

// Frees an input buffer: delete[] for an allocated one, munmap for a mapping.
struct ReleaseInput {
  std::size_t mapped_length = 0;  // 0 when allocated with new[]
  void operator()(char* data) const noexcept;
};

class PaddedInput {
 public:
  // Returns a buffer for `size` bytes of input plus the tail; the input bytes
  // are left uninitialised for the caller to fill.
  static PaddedInput with_size(std::size_t size);

  char* data() noexcept { return data_.get(); }
  const char* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return {data_.get(), size_}; }

  // Shrinks the input to its first `size` bytes and zeroes the new tail.
  // Only for allocated buffers: a mapped file is read-only.
  void truncate(std::size_t size) noexcept;

 private:
  friend PaddedInput map_file(int descriptor, std::size_t size);

  std::unique_ptr<char[], ReleaseInput> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads the whole file. Throws ProfileError naming `source` when the file is
// missing, a directory or unreadable.
PaddedInput read_file(const std::filesystem::path& path, const std::string& source);

// Reads the stream to its end. Throws ProfileError when the stream fails.
PaddedInput read_stream(std::istream& in, std::string_view source);

// Copies a text into a padded buffer.
PaddedInput copy_text(std::string_view text);

}  // namespace quarn_package::detail
