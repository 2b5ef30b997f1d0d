// Checksum repair for the fuzzers of compact files: arbitrary changes to a
// file's bytes get past its checksums, so that the decoding behind them is
// reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "compact_format.hpp"

namespace quarn_fuzz {

inline void set_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  std::string field;
  quarn_package::detail::compact::put_u32(field, value);
  bytes.replace(at, 4, field);
}

// Recomputes the checksums of the header, of every block and of the trailer, as far as the
// layout can be followed.
inline void repair(std::string& bytes) {
  namespace compact = quarn_package::detail::compact;
  if (bytes.size() < compact::kHeaderSize) return;
  set_u32(bytes, compact::kHeaderSize - 4,
          compact::crc32(std::string_view(bytes).substr(0, compact::kHeaderSize - 4)));
  std::size_t at = compact::kHeaderSize;
  while (at + compact::kBlockHeaderSize <= bytes.size()) {
    const std::uint32_t stored = compact::get_u32(bytes.data() + at + 4);
    if (stored > bytes.size() - at - compact::kBlockHeaderSize) break;
    set_u32(bytes, at + 12,
            compact::crc32(std::string_view(bytes).substr(at + compact::kBlockHeaderSize, stored)));
    set_u32(bytes, at + 16, compact::crc32(std::string_view(bytes).substr(at, 16)));
    at += compact::kBlockHeaderSize + stored;
  }
  if (bytes.size() >= compact::kHeaderSize + compact::kTrailerSize) {
    const std::size_t trailer = bytes.size() - compact::kTrailerSize;
    set_u32(bytes, trailer + 16, compact::crc32(std::string_view(bytes).substr(trailer, 16)));
  }
}

}  // namespace quarn_fuzz
