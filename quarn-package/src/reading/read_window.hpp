// A window on an input that is read a block at a time: the bytes from some
// offset on, followed by zero bytes, so that a reader may look up to
// kPadding bytes past the end without a bounds check. A zero byte ends every
// token of a JSON text, and one before the end is never valid JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "byte_source.hpp"

namespace quarn_package::detail {

class ReadWindow {
 public:
  static constexpr std::size_t kPadding = 64;

  // A window of `block_size` bytes (at least 1) on `source`, whose first byte
  // is at `offset` of the input. Nothing is read yet.
  ReadWindow(std::unique_ptr<ByteSource> source, std::uint64_t offset, std::size_t block_size);

  const char* begin() const noexcept { return data_.get(); }
  const char* end() const noexcept { return data_.get() + size_; }
  // True once the source has nothing more: end() is the end of the input.
  bool at_end_of_input() const noexcept { return ended_; }

  std::uint64_t offset_of(const char* p) const noexcept {
    return begin_offset_ + static_cast<std::uint64_t>(p - data_.get());
  }
  // The byte at `offset`, which must lie in the window or just past it.
  const char* at(std::uint64_t offset) const noexcept {
    return data_.get() + static_cast<std::size_t>(offset - begin_offset_);
  }

  // Drops the bytes before `keep`, moves the rest to the front and reads
  // until the window is full or the input ends. The window doubles when more
  // than half of it is kept, so that a long token fits. Pointers into the
  // window go stale: keep offsets across the call.
  void refill(const char* keep);

  // Starts over with the bytes of `source`, the first at `offset`.
  void restart(std::unique_ptr<ByteSource> source, std::uint64_t offset);

 private:
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;  // bytes of input the window holds, without the padding
  std::size_t size_ = 0;
  std::uint64_t begin_offset_;
  bool ended_ = false;
};

}  // namespace quarn_package::detail
