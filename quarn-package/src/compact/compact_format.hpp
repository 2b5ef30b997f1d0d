// The byte layout of the compact profile file (docs/profile-format.md),
// shared by its writer and its reader: fixed little-endian fields, LEB128
// variable-length numbers, zigzag-coded differences and CRC-32 checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quarn_codec/varint.hpp"

namespace quarn_package::detail::compact {

// The file header: magic, version, flags, clock rate, CRC-32 of the 24 bytes before it.
inline constexpr std::size_t kHeaderSize = 28;
// A block header: tag, stored size, raw size, CRC-32 of the stored bytes,
// CRC-32 of the 16 bytes before it.
inline constexpr std::size_t kBlockHeaderSize = 20;
// The trailer: index block offset, chunk count, CRC-32 of those 16 bytes, end tag.
inline constexpr std::size_t kTrailerSize = 24;

inline constexpr std::string_view kChunkTag{"CHNK", 4};
inline constexpr std::string_view kIndexTag{"INDX", 4};
inline constexpr std::string_view kEndTag{"QEND", 4};

// The columns of a chunk, in the order in which they are stored.
enum Column : std::size_t {
  kStarts,      // zigzag(start - end of the tile's previous sample), 32-bit wrapping
  kDurations,   // end - start, 32-bit wrapping
  kPhases,      // zigzag(phase - previous sample's phase)
  kEpochs,      // zigzag(epoch - previous sample's epoch)
  kLocalIndex,  // zigzag(local_index - previous sample's local_index - 1)
  kKinds,       // one byte: 0 exchange, 1 compute
  kOperations,  // dictionary reference
  kKernels,     // dictionary reference
  kMetadata,    // entry count, then a name and a value reference per entry
  kColumnCount
};

// The kernel and operation texts of a chunk are listed in the index while
// they take no more than this many bytes together.
inline constexpr std::size_t kListedTextBytes = 4096;

std::uint32_t crc32(std::string_view bytes) noexcept;

inline void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xffU));
}
inline void put_u64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xffU));
}
inline std::uint32_t get_u32(const char* bytes) noexcept {
  std::uint32_t value = 0;
  for (int index = 3; index >= 0; --index)
    value = (value << 8U) | static_cast<unsigned char>(bytes[index]);
  return value;
}
inline std::uint64_t get_u64(const char* bytes) noexcept {
  std::uint64_t value = 0;
  for (int index = 7; index >= 0; --index)
    value = (value << 8U) | static_cast<unsigned char>(bytes[index]);
  return value;
}

inline void put_varint(std::string& out, std::uint64_t value) {
  char bytes[10];
  out.append(bytes, write_varint(bytes, value));
}

inline std::uint64_t load_u64(const char* bytes) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
inline std::uint32_t load_u32(const char* bytes) noexcept {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Compares `size` bytes; texts of up to 16 bytes, the common ones, by two overlapping words
// each, without a call.
inline bool same_bytes(const char* left, const char* right, std::size_t size) noexcept {
  if (size >= 8) {
    if (size > 16) return std::memcmp(left, right, size) == 0;
    return load_u64(left) == load_u64(right) &&
           load_u64(left + size - 8) == load_u64(right + size - 8);
  }
  if (size >= 4) {
    return load_u32(left) == load_u32(right) &&
           load_u32(left + size - 4) == load_u32(right + size - 4);
  }
  for (std::size_t at = 0; at < size; ++at) {
    if (left[at] != right[at]) return false;
  }
  return true;
}
inline bool same_text(std::string_view left, std::string_view right) noexcept {
  return left.size() == right.size() && same_bytes(left.data(), right.data(), left.size());
}

// A 32-bit wrapping difference as a small unsigned number: 0, -1, 1, -2, ... give 0, 1, 2, 3, ...
inline std::uint32_t zigzag(std::uint32_t difference) noexcept {
  const auto signed_difference = static_cast<std::int32_t>(difference);
  return (difference << 1U) ^ static_cast<std::uint32_t>(signed_difference >> 31);
}
inline std::uint32_t unzigzag(std::uint32_t coded) noexcept {
  return (coded >> 1U) ^ (0U - (coded & 1U));
}

// Reads fields off a byte range; every read checks the range, and a failed
// read leaves the cursor failed: the caller names the fault.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) noexcept : rest_(bytes) {}

  [[gnu::always_inline]] bool varint(std::uint64_t& value) noexcept {
    // Most numbers of a chunk take one byte.
    if (!rest_.empty() && static_cast<unsigned char>(rest_.front()) < 0x80) {
      value = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      return true;
    }
    return varint_long(value);
  }
  // Kept out of line so that the one-byte case above is inlined wherever it is read.
  [[gnu::noinline]] bool varint_long(std::uint64_t& value) noexcept {
    fault_ = read_varint(rest_, value);
    if (fault_ == VarintFault::None) return true;
    rest_ = {};
    return false;
  }
  [[gnu::always_inline]] bool varint32(std::uint32_t& value) noexcept {
    if (!rest_.empty() && static_cast<unsigned char>(rest_.front()) < 0x80) {
      value = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      return true;
    }
    std::uint64_t wide = 0;
    if (!varint_long(wide)) return false;
    if (wide > 0xffffffffU) {
      fault_ = VarintFault::PastLimit;
      rest_ = {};
      return false;
    }
    value = static_cast<std::uint32_t>(wide);
    return true;
  }
  bool bytes(std::size_t count, std::string_view& out) noexcept {
    if (count > rest_.size()) return false;
    out = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return true;
  }
  [[gnu::always_inline]] bool byte(unsigned char& out) noexcept {
    if (rest_.empty()) return false;
    out = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return true;
  }
  bool u32(std::uint32_t& out) noexcept {
    std::string_view field;
    if (!bytes(4, field)) return false;
    out = get_u32(field.data());
    return true;
  }
  std::size_t left() const noexcept { return rest_.size(); }
  // Why the last failed read of a number failed: a cut, or a malformed number.
  VarintFault fault() const noexcept { return fault_; }
  // "`what` is cut short", or what is wrong with its number.
  std::string problem(std::string_view what) const {
    return std::string(what) + " " +
           std::string(
               varint_problem(fault_ == VarintFault::None ? VarintFault::CutShort : fault_));
  }

 private:
  std::string_view rest_;
  VarintFault fault_ = VarintFault::None;
};

}  // namespace quarn_package::detail::compact
