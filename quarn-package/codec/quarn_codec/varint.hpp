// LEB128 numbers, the one codec of the compact file and of the partial query
// bytes. A number has one spelling: its shortest form. The reader refuses the
// longer forms (a last byte of 0 after the first) and anything past 64 bits,
// so that bytes that decode re-encode to themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_package::detail {

// Why a number could not be read.
enum class VarintFault : std::uint8_t {
  None,
  CutShort,     // the bytes end inside it
  PastLimit,    // it needs more than 64 bits (or than the reader's limit)
  NotShortest,  // it is spelt with more bytes than it needs
};

// The longest spelling of a 64-bit number.
inline constexpr std::size_t kMaxVarintBytes = 10;

// Writes `value` at `out` (room for kMaxVarintBytes) and returns the end of what it wrote.
inline char* write_varint(char* out, std::uint64_t value) noexcept {
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7fU) | 0x80U);
    value >>= 7U;
  }
  *out++ = static_cast<char>(value);
  return out;
}

// Returns how many bytes write_varint spells `value` in.
inline constexpr std::size_t varint_size(std::uint64_t value) noexcept {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7U) ++size;
  return size;
}

// Reads a number off the front of `bytes` into `value`, which it then drops
// from `bytes`; on a fault, `bytes` and `value` are left in no useful state.
inline VarintFault read_varint(std::string_view& bytes, std::uint64_t& value) noexcept {
  value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (bytes.empty()) return VarintFault::CutShort;
    const auto byte = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    // The tenth byte may hold only the top bit of a 64-bit number.
    if (shift == 63 && byte > 1) return VarintFault::PastLimit;
    value |= std::uint64_t{byte & 0x7fU} << shift;
    if ((byte & 0x80U) == 0) {
      return byte == 0 && shift != 0 ? VarintFault::NotShortest : VarintFault::None;
    }
  }
  return VarintFault::PastLimit;
}

// The fault as the end of a sentence that names what held the number.
inline std::string_view varint_problem(VarintFault fault) noexcept {
  switch (fault) {
    case VarintFault::None:
      return "";
    case VarintFault::CutShort:
      return "is cut short";
    case VarintFault::PastLimit:
      return "holds a number too large for it";
    case VarintFault::NotShortest:
      return "holds a number not in its shortest form";
  }
  return "";
}

}  // namespace quarn_package::detail
