/*
 * Turns a byte offset into a line and column by counting the newlines before it, then the bytes
 * since the last newline that start a character.
 */
#include "text_position.hpp"

#include <algorithm>

namespace quarn_package::detail {

std::string describe_position(std::string_view text, std::size_t offset) {
  // An offset past the end is taken as the end, which also keeps substr from throwing.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    // Continuation bytes belong to the character before them.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace quarn_package::detail
