// Line and column of a place in a text, for messages about malformed JSON.
// Readers that see a text a block at a time carry a position along and join
// the positions of consecutive ranges.
#pragma once

#include <cstdint>
#include <string>

namespace quarn_package::detail {

// Returns true for a UTF-8 continuation byte, which belongs to the character before it.
inline bool is_continuation(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Returns how many characters start in [begin, end): the bytes that are not
// continuation bytes.
std::uint64_t count_characters(const char* begin, const char* end) noexcept;

// The place after some text: the line breaks in it and the characters after
// the last one.
struct TextPosition {
  std::uint64_t newlines = 0;
  std::uint64_t columns = 0;

  // Moves past one byte.
  void advance(char c) noexcept {
    if (c == '\n') {
      ++newlines;
      columns = 0;
    } else if (!is_continuation(c)) {
      ++columns;
    }
  }

  // Returns the place after this text followed by a text whose own position is `rest`.
  TextPosition then(const TextPosition& rest) const noexcept {
    return rest.newlines > 0 ? TextPosition{newlines + rest.newlines, rest.columns}
                             : TextPosition{newlines, columns + rest.columns};
  }

  // Returns "line L, column C", both counted from 1.
  std::string describe() const;
};

}  // namespace quarn_package::detail
