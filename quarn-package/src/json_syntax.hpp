// A plain, byte-by-byte JSON syntax check. The fast reader trusts the
// parser's error codes to know that something is malformed; this check then
// finds where and what, so a person gets a line, a column and a reason.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_package::detail {

struct SyntaxError {
  std::size_t offset = 0;  // byte offset of the fault in the text
  std::string problem;     // what is wrong there, e.g. "expected ',' or '}'"
};

// Returns the first syntax fault of `json`, taken as one JSON document of
// valid UTF-8, or nothing when it is well-formed. Containers nested deeper
// than `max_depth` count as a fault, which also bounds the work on hostile
// input; the check never recurses.
std::optional<SyntaxError> find_syntax_error(std::string_view json, std::size_t max_depth);

}  // namespace quarn_package::detail
