// UTF-8 checks shared by the reader (to point at a bad byte) and the writer
// (to refuse texts that a reader could not take back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn_package::detail {

// Returns the length of the well-formed UTF-8 sequence of at most `available`
// bytes that starts with a byte of 0x80 or more at `bytes`, or 0 when there is
// none. Pass SIZE_MAX for a text that ends in a byte below 0x80 (a zero
// terminator, say), which no sequence can take as a continuation byte.
std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t available) noexcept;

// Returns the offset of the first byte that does not belong to a well-formed
// UTF-8 sequence (overlong forms, surrogates and values past U+10FFFF are
// ill-formed), or std::string_view::npos when the whole text is valid.
std::size_t first_invalid_utf8(std::string_view text) noexcept;

// Returns true when every byte of the text is ASCII; the common case that
// needs no further UTF-8 check.
inline bool is_ascii(std::string_view text) noexcept {
  // Eight bytes at a time, the last word overlapping the one before it.
  const char* bytes = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    std::uint64_t any = 0;
    std::uint64_t word = 0;
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      std::memcpy(&word, bytes + at, 8);
      any |= word;
    }
    std::memcpy(&word, bytes + size - 8, 8);
    return ((any | word) & 0x8080808080808080ULL) == 0;
  }
  unsigned char any = 0;
  for (std::size_t at = 0; at < size; ++at)
    any = static_cast<unsigned char>(any | static_cast<unsigned char>(bytes[at]));
  return any < 0x80;
}

}  // namespace quarn_package::detail
