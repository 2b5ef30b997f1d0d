// UTF-8 checks shared by the reader (to point at a bad byte) and the writer
// (to refuse texts that a reader could not take back).
#pragma once

#include <cstddef>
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
  unsigned char any = 0;
  for (char c : text) any = static_cast<unsigned char>(any | static_cast<unsigned char>(c));
  return any < 0x80;
}

}  // namespace quarn_package::detail
