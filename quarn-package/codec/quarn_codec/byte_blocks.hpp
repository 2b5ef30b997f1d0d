// Blocks of byte-aligned fixed-width numbers: the integer columns of the compact file's
// version 2. A column of 32-bit numbers is cut into blocks of kBlockValues (the last may be
// shorter); each block is a width byte, 0 to 4, then the numbers' bytes in that many planes:
// the lowest byte of every number of the block, then the next byte of every number, and so on.
// The width is the fewest bytes that hold the block's largest number, so a block has one
// spelling. The planes keep alike bytes together (the high bytes of small numbers are mostly
// zero), which the compression after it takes to fewer bytes than numbers side by side.
// Decoding a block is one loop per width with no branch per number, which the compiler turns
// into vector code.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_package::detail {

inline constexpr std::size_t kBlockValues = 256;
inline constexpr unsigned kMaxBlockWidth = 4;

// The most bytes that encode_blocks writes for `count` numbers.
constexpr std::size_t block_bytes_bound(std::size_t count) noexcept {
  return count * kMaxBlockWidth + (count + kBlockValues - 1) / kBlockValues;
}

// The fewest bytes that hold `value`: 0 for 0, then 1 to 4.
constexpr unsigned byte_width(std::uint32_t value) noexcept {
  return value == 0 ? 0U : value < 0x100U ? 1U : value < 0x10000U ? 2U : value < 0x1000000U ? 3U : 4U;
}

// Writes `count` numbers as blocks at `out` (room for block_bytes_bound(count)); returns the end.
inline char* encode_blocks(const std::uint32_t* values, std::size_t count, char* out) noexcept {
  for (std::size_t first = 0; first < count; first += kBlockValues) {
    const std::size_t size = std::min(kBlockValues, count - first);
    const std::uint32_t* block = values + first;
    std::uint32_t any = 0;
    for (std::size_t at = 0; at < size; ++at) any |= block[at];
    const unsigned width = byte_width(any);
    *out++ = static_cast<char>(width);
    for (unsigned byte = 0; byte < width; ++byte) {
      for (std::size_t at = 0; at < size; ++at)
        *out++ = static_cast<char>((block[at] >> (8U * byte)) & 0xffU);
    }
  }
  return out;
}

// Why a column of blocks could not be read.
enum class BlockFault : std::uint8_t {
  None,
  CutShort,   // the bytes end inside a block
  BadWidth,   // a width byte above kMaxBlockWidth
  NotNarrow,  // a block spelt wider than its largest number needs
};

namespace blocks {

// One block of `size` numbers of `Width` bytes each; with a constant size the loop vectorises.
template <unsigned Width>
[[gnu::always_inline]] inline void read_block(const unsigned char* in, std::uint32_t* out,
                                              std::size_t size) noexcept {
  if constexpr (Width == 0) {
    std::fill(out, out + size, 0U);
  } else if constexpr (Width == 1) {
    for (std::size_t at = 0; at < size; ++at) out[at] = in[at];
  } else if constexpr (Width == 2) {
    const unsigned char* high = in + size;
    for (std::size_t at = 0; at < size; ++at)
      out[at] = static_cast<std::uint32_t>(in[at]) | (static_cast<std::uint32_t>(high[at]) << 8U);
  } else if constexpr (Width == 3) {
    const unsigned char* middle = in + size;
    const unsigned char* high = in + 2 * size;
    for (std::size_t at = 0; at < size; ++at) {
      out[at] = static_cast<std::uint32_t>(in[at]) |
                (static_cast<std::uint32_t>(middle[at]) << 8U) |
                (static_cast<std::uint32_t>(high[at]) << 16U);
    }
  } else {
    const unsigned char* second = in + size;
    const unsigned char* third = in + 2 * size;
    const unsigned char* high = in + 3 * size;
    for (std::size_t at = 0; at < size; ++at) {
      out[at] = static_cast<std::uint32_t>(in[at]) |
                (static_cast<std::uint32_t>(second[at]) << 8U) |
                (static_cast<std::uint32_t>(third[at]) << 16U) |
                (static_cast<std::uint32_t>(high[at]) << 24U);
    }
  }
}

// The largest number a block of this width must reach at least once: the width is the fewest
// bytes that hold it.
constexpr std::uint32_t kNarrowerLimit[kMaxBlockWidth + 1] = {0, 1, 0x100, 0x10000, 0x1000000};

}  // namespace blocks

// Reads `count` numbers, in blocks, off the front of `bytes` into `out`, and drops what it
// read from `bytes`. On a fault, `out` and `bytes` are left in no useful state.
inline BlockFault decode_blocks(std::string_view& bytes, std::uint32_t* out,
                                std::size_t count) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  for (std::size_t first = 0; first < count; first += kBlockValues) {
    const std::size_t size = std::min(kBlockValues, count - first);
    if (left == 0) return BlockFault::CutShort;
    const unsigned width = *in++;
    --left;
    if (width > kMaxBlockWidth) return BlockFault::BadWidth;
    const std::size_t taken = size * width;
    if (taken > left) return BlockFault::CutShort;
    std::uint32_t* const into = out + first;
    if (size == kBlockValues) {
      switch (width) {
        case 0: blocks::read_block<0>(in, into, kBlockValues); break;
        case 1: blocks::read_block<1>(in, into, kBlockValues); break;
        case 2: blocks::read_block<2>(in, into, kBlockValues); break;
        case 3: blocks::read_block<3>(in, into, kBlockValues); break;
        default: blocks::read_block<4>(in, into, kBlockValues); break;
      }
    } else {
      switch (width) {
        case 0: blocks::read_block<0>(in, into, size); break;
        case 1: blocks::read_block<1>(in, into, size); break;
        case 2: blocks::read_block<2>(in, into, size); break;
        case 3: blocks::read_block<3>(in, into, size); break;
        default: blocks::read_block<4>(in, into, size); break;
      }
    }
    if (width != 0) {
      std::uint32_t any = 0;
      for (std::size_t at = 0; at < size; ++at) any |= into[at];
      if (any < blocks::kNarrowerLimit[width]) return BlockFault::NotNarrow;
    }
    in += taken;
    left -= taken;
  }
  bytes.remove_prefix(bytes.size() - left);
  return BlockFault::None;
}

// The fault as the end of a sentence that names what held the blocks.
inline std::string_view block_problem(BlockFault fault) noexcept {
  switch (fault) {
    case BlockFault::None:
      return "";
    case BlockFault::CutShort:
      return "is cut short";
    case BlockFault::BadWidth:
      return "holds a block whose width byte is above 4";
    case BlockFault::NotNarrow:
      return "holds a block wider than its numbers need";
  }
  return "";
}

}  // namespace quarn_package::detail
