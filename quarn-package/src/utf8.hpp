// UTF-8 checks shared by the reader (to point at a bad byte) and the writer
// (to refuse texts that a reader could not take back).
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn_package::detail {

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
