// UTF-8 checks shared by the reader (to point at a bad byte) and the writer
// (to refuse texts that a reader could not take back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn_package::detail {

// What a lead byte of 0x80 or more starts: the sequence's length in bytes (0
// when no well-formed sequence starts with it) and the allowed range of its
// second byte, which narrows for the leads that could otherwise encode
// overlong forms, surrogates or values past U+10FFFF; later continuation
// bytes are 0x80 to 0xBF. The one statement of UTF-8's rule: every check
// reads it.
struct Utf8Lead {
  unsigned length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

constexpr Utf8Lead utf8_lead(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {.length = 2};
  if (lead == 0xE0) return {.length = 3, .second_low = 0xA0};
  if (lead == 0xED) return {.length = 3, .second_high = 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {.length = 3};
  if (lead == 0xF0) return {.length = 4, .second_low = 0x90};
  if (lead == 0xF4) return {.length = 4, .second_high = 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {.length = 4};
  return {};
}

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
