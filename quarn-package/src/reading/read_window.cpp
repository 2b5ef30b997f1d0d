/*
 * Keeps a zero-padded buffer over a ByteSource. refill slides the kept bytes to the front, or into
 * a buffer twice as large, then tops it up; begin_offset_ moves along, so input offsets still find
 * their bytes.
 */
#include "read_window.hpp"

#include <algorithm>
#include <cstring>

namespace quarn_package::detail {

ReadWindow::ReadWindow(std::unique_ptr<ByteSource> source, std::uint64_t offset,
                       std::size_t block_size)
    : source_(std::move(source)),
      // Not value-initialised: reading overwrites the bytes, and the padding
      // is zeroed after every read.
      data_(new char[std::max<std::size_t>(block_size, 1) + kPadding]),
      capacity_(std::max<std::size_t>(block_size, 1)),
      begin_offset_(offset) {
  std::memset(data_.get(), 0, kPadding);
}

void ReadWindow::refill(const char* keep) {
  const auto skipped = static_cast<std::size_t>(keep - data_.get());
  const std::size_t kept = size_ - skipped;
  // With capacity 8 and 6 bytes kept, 6 > 4 gives a capacity of 16 and room for 10 more.
  if (kept > capacity_ / 2) {
    const std::size_t capacity = capacity_ * 2;
    std::unique_ptr<char[]> larger(new char[capacity + kPadding]);
    std::memcpy(larger.get(), keep, kept);
    data_ = std::move(larger);
    capacity_ = capacity;
  } else if (skipped != 0 && kept != 0) {
    std::memmove(data_.get(), keep, kept);
  }
  begin_offset_ += skipped;
  size_ = kept;
  // A source may give less than asked before its end, so only a count of 0 ends the input.
  while (!ended_ && size_ < capacity_) {
    const std::size_t count = source_->read(data_.get() + size_, capacity_ - size_);
    if (count == 0) ended_ = true;
    size_ += count;
  }
  std::memset(data_.get() + size_, 0, kPadding);
}

void ReadWindow::restart(std::unique_ptr<ByteSource> source, std::uint64_t offset) {
  source_ = std::move(source);
  begin_offset_ = offset;
  // The buffer keeps whatever capacity it has grown to.
  size_ = 0;
  ended_ = false;
  std::memset(data_.get(), 0, kPadding);
}

}  // namespace quarn_package::detail
