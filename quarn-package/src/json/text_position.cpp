/*
 * Counts a character of several bytes as one column and turns counts from zero into line and
 * column numbers from one.
 */
#include "text_position.hpp"

namespace quarn_package::detail {

std::uint64_t count_characters(const char* begin, const char* end) noexcept {
  std::uint64_t count = 0;
  for (const char* p = begin; p < end; ++p) count += is_continuation(*p) ? 0u : 1u;
  return count;
}

std::string TextPosition::describe() const {
  return "line " + std::to_string(newlines + 1) + ", column " + std::to_string(columns + 1);
}

}  // namespace quarn_package::detail
