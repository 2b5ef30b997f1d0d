// Where a reader's bytes come from: a regular file read at any offset, a
// pipe or a device read in order, a stream, or a text in memory. Offsets are
// 64-bit throughout: a file may be larger than 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace quarn_package::detail {

// The bytes of an input from some point on, read in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `out` and returns how many; 0 only at the
  // end of the input. Throws ProfileError when reading fails.
  virtual std::size_t read(char* out, std::size_t size) = 0;
};

// An input that can be read from any offset, so that several threads can
// read ranges of it and a reader can move on past a range read by another.
class PositionalInput {
 public:
  virtual ~PositionalInput() = default;
  virtual std::uint64_t size() const noexcept = 0;
  // Returns a source of the bytes from `offset` to the end.
  virtual std::unique_ptr<ByteSource> from(std::uint64_t offset) const = 0;
};

// A text in memory, copied out a block at a time.
class TextInput final : public PositionalInput {
 public:
  explicit TextInput(std::string_view text) noexcept : text_(text) {}
  std::uint64_t size() const noexcept override { return text_.size(); }
  std::unique_ptr<ByteSource> from(std::uint64_t offset) const override;

 private:
  std::string_view text_;
};

// An open file, closed with the object. A regular file that is not empty is
// positional; anything else (a pipe, a device, a file whose size the system
// does not give) is read in order.
class OpenFile {
 public:
  // Opens `path`. Throws ProfileError naming `source` when it is missing, a
  // directory or cannot be opened.
  OpenFile(const std::filesystem::path& path, std::string_view source);

  // The file as a positional input, or nullptr when it must be read in order.
  const PositionalInput* positional() const noexcept { return positional_.get(); }
  // A source of the whole file, read in order.
  std::unique_ptr<ByteSource> in_order() const;

 private:
  // Closes the descriptor; a member of its own, so that a constructor that
  // throws after opening closes it too.
  struct Descriptor {
    int value = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
  };

  Descriptor descriptor_;
  std::string source_;
  std::unique_ptr<PositionalInput> positional_;
};

// Returns a source that reads a stream to its end. Throws ProfileError naming
// `source` when the stream has already failed or fails while it is read.
std::unique_ptr<ByteSource> stream_source(std::istream& in, std::string_view source);

}  // namespace quarn_package::detail
