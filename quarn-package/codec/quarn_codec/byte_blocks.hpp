// Blocks of byte-aligned fixed-width numbers: the integer columns of the compact file's
// version 2. A column of 32-bit numbers is cut into blocks of kBlockValues (the last may be
// shorter), each of one width, 0 to 4 bytes: the fewest that hold the block's largest number,
// so a column has one spelling. The column is stored as the blocks' width bytes, then four
// byte planes: the lowest byte of every number of every block of width 1 or more, in order;
// then the second byte of every number of every block of width 2 or more; and so on. The planes
// keep alike bytes together (the high bytes of small numbers are mostly zero, the low bytes of
// large ones mostly noise), which the compression after it takes to fewer bytes, and faster,
// than numbers side by side. Decoding a block is one loop per width with no branch per number,
// which the compiler turns into vector code.
#pragma once

#include <algorithm>
#include <array>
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
  return value == 0           ? 0U
         : value < 0x100U     ? 1U
         : value < 0x10000U   ? 2U
         : value < 0x1000000U ? 3U
                              : 4U;
}

// Writes `count` numbers as blocks at `out` (room for block_bytes_bound(count)); returns the end.
inline char* encode_blocks(const std::uint32_t* values, std::size_t count, char* out) noexcept {
  const std::size_t block_count = (count + kBlockValues - 1) / kBlockValues;
  std::array<std::size_t, kMaxBlockWidth> plane_sizes{};
  for (std::size_t block = 0; block < block_count; ++block) {
    const std::size_t first = block * kBlockValues;
    const std::size_t size = std::min(kBlockValues, count - first);
    std::uint32_t any = 0;
    for (std::size_t at = 0; at < size; ++at) any |= values[first + at];
    const unsigned width = byte_width(any);
    out[block] = static_cast<char>(width);
    for (unsigned plane = 0; plane < width; ++plane) plane_sizes[plane] += size;
  }
  std::array<char*, kMaxBlockWidth> planes{};
  char* end = out + block_count;
  for (unsigned plane = 0; plane < kMaxBlockWidth; ++plane) {
    planes[plane] = end;
    end += plane_sizes[plane];
  }
  for (std::size_t block = 0; block < block_count; ++block) {
    const std::size_t first = block * kBlockValues;
    const std::size_t size = std::min(kBlockValues, count - first);
    const auto width = static_cast<unsigned>(out[block]);
    for (unsigned plane = 0; plane < width; ++plane) {
      for (std::size_t at = 0; at < size; ++at)
        planes[plane][at] = static_cast<char>((values[first + at] >> (8U * plane)) & 0xffU);
      planes[plane] += size;
    }
  }
  return end;
}

// Why a column of blocks could not be read.
enum class BlockFault : std::uint8_t {
  None,
  CutShort,   // the bytes end before the widths or the planes that the widths call for
  BadWidth,   // a width byte above kMaxBlockWidth
  NotNarrow,  // a block spelt wider than its largest number needs
};

namespace blocks {

using Planes = std::array<const unsigned char*, kMaxBlockWidth>;

// One block of `size` numbers of `Width` bytes each, from the planes; with a constant size the
// loop vectorises.
template <unsigned Width>
[[gnu::always_inline]] inline void read_block(const Planes& in, std::uint32_t* out,
                                              std::size_t size) noexcept {
  const unsigned char* const low = in[0];
  const unsigned char* const second = in[1];
  const unsigned char* const third = in[2];
  const unsigned char* const high = in[3];
  if constexpr (Width == 0) {
    std::fill(out, out + size, 0U);
  } else if constexpr (Width == 1) {
    for (std::size_t at = 0; at < size; ++at) out[at] = low[at];
  } else if constexpr (Width == 2) {
    for (std::size_t at = 0; at < size; ++at)
      out[at] =
          static_cast<std::uint32_t>(low[at]) | (static_cast<std::uint32_t>(second[at]) << 8U);
  } else if constexpr (Width == 3) {
    for (std::size_t at = 0; at < size; ++at) {
      out[at] = static_cast<std::uint32_t>(low[at]) |
                (static_cast<std::uint32_t>(second[at]) << 8U) |
                (static_cast<std::uint32_t>(third[at]) << 16U);
    }
  } else {
    for (std::size_t at = 0; at < size; ++at) {
      out[at] = static_cast<std::uint32_t>(low[at]) |
                (static_cast<std::uint32_t>(second[at]) << 8U) |
                (static_cast<std::uint32_t>(third[at]) << 16U) |
                (static_cast<std::uint32_t>(high[at]) << 24U);
    }
  }
}

template <std::size_t Size>
[[gnu::always_inline]] inline void read_width(unsigned width, const Planes& in, std::uint32_t* out,
                                              std::size_t size) noexcept {
  const std::size_t count = Size == 0 ? size : Size;
  switch (width) {
    case 0:
      read_block<0>(in, out, count);
      break;
    case 1:
      read_block<1>(in, out, count);
      break;
    case 2:
      read_block<2>(in, out, count);
      break;
    case 3:
      read_block<3>(in, out, count);
      break;
    default:
      read_block<4>(in, out, count);
      break;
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
  const auto* widths = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t block_count = (count + kBlockValues - 1) / kBlockValues;
  if (bytes.size() < block_count) return BlockFault::CutShort;
  std::array<std::size_t, kMaxBlockWidth> plane_sizes{};
  for (std::size_t block = 0; block < block_count; ++block) {
    const unsigned width = widths[block];
    if (width > kMaxBlockWidth) return BlockFault::BadWidth;
    const std::size_t size = std::min(kBlockValues, count - block * kBlockValues);
    for (unsigned plane = 0; plane < width; ++plane) plane_sizes[plane] += size;
  }
  std::size_t total = block_count;
  blocks::Planes planes{};
  for (unsigned plane = 0; plane < kMaxBlockWidth; ++plane) {
    planes[plane] = widths + total;
    total += plane_sizes[plane];
  }
  if (total > bytes.size()) return BlockFault::CutShort;
  for (std::size_t block = 0; block < block_count; ++block) {
    const std::size_t first = block * kBlockValues;
    const std::size_t size = std::min(kBlockValues, count - first);
    const unsigned width = widths[block];
    std::uint32_t* const into = out + first;
    if (size == kBlockValues) {
      blocks::read_width<kBlockValues>(width, planes, into, size);
    } else {
      blocks::read_width<0>(width, planes, into, size);
    }
    if (width != 0) {
      std::uint32_t any = 0;
      for (std::size_t at = 0; at < size; ++at) any |= into[at];
      if (any < blocks::kNarrowerLimit[width]) return BlockFault::NotNarrow;
    }
    for (unsigned plane = 0; plane < width; ++plane) planes[plane] += size;
  }
  bytes.remove_prefix(total);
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
