// The compact writer's columns: bytes of varints written through a pointer, room made once
// per tile.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "compact_format.hpp"

namespace quarn_package::detail::compact {

// The bytes of one column of the chunk being built. Room for a tile's worth of numbers is made
// once, and the numbers are then written through a pointer without a check per byte.
class ColumnBytes {
 public:
  // Returns where the next bytes go, with room for at least `bytes` of them.
  char* room(std::size_t bytes) {
    if (capacity_ - size_ < bytes) grow(bytes);
    return data_.get() + size_;
  }
  // Takes the bytes written up to `end`, a pointer that room() handed out.
  void commit(const char* end) noexcept { size_ = static_cast<std::size_t>(end - data_.get()); }
  void push_back(char byte) { *room(1) = byte, ++size_; }
  void append(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void resize_down(std::size_t size) noexcept { size_ = size; }
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  void grow(std::size_t bytes) {
    const std::size_t capacity = std::max({std::size_t{4096}, capacity_ * 2, size_ + bytes});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The most bytes that put_varint32 writes past its pointer (it stores a whole word).
constexpr std::size_t kVarint32Room = 8;

// Writes a 32-bit number as LEB128, the bytes that put_varint writes, without a branch on the
// number: its seven-bit groups are spread a byte apart in one word, the bytes before the last
// get the continuation bit, and the word is stored whole (kVarint32Room bytes must be free).
[[gnu::always_inline]] inline char* put_varint32(char* out, std::uint32_t value) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t wide = value;
    std::uint64_t word = (wide & 0x7fU) | ((wide & 0x3f80U) << 1U) | ((wide & 0x1fc000U) << 2U) |
                         ((wide & 0xfe00000U) << 3U) | ((wide & 0xf0000000U) << 4U);
    const auto bits = static_cast<unsigned>(std::bit_width(value | 1U));  // 1 to 32
    const unsigned length = (bits + 6U) / 7U;                             // 1 to 5
    word |= 0x80808080ULL & ((std::uint64_t{1} << (8U * (length - 1U))) - 1U);
    std::memcpy(out, &word, sizeof word);
    return out + length;
  } else {
    return write_varint(out, value);
  }
}

// put_varint32 for a column whose numbers mostly take one byte (differences, dictionary
// numbers): the one-byte case costs a compare and a store.
[[gnu::always_inline]] inline char* put_small_varint32(char* out, std::uint32_t value) noexcept {
  if (value < 0x80U) [[likely]] {
    *out = static_cast<char>(value);
    return out + 1;
  }
  return put_varint32(out, value);
}

inline void append_varint(ColumnBytes& out, std::uint64_t value) {
  char bytes[10];
  out.append({bytes, static_cast<std::size_t>(write_varint(bytes, value) - bytes)});
}

}  // namespace quarn_package::detail::compact
