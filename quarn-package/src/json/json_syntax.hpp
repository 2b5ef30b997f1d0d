// A plain, byte-by-byte JSON syntax check that names the first fault of a
// document with its line, column and reason. The reader knows that some
// text is malformed; this check then says where and what, in the same words
// whatever the reader was doing. It can start anywhere the reader has
// checked the text so far, given the containers open there and what may
// come next.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "scan_cursor.hpp"
#include "text_position.hpp"

namespace quarn_package::detail {

// What the syntax allows at a place of a document.
enum class Expect {
  Document,      // the top-level value, at the start of the input
  Value,         // a value: after ':' or after ',' in an array
  ValueOrClose,  // a value or ']': just after '['
  Key,           // a member's key: after ',' in an object
  KeyOrClose,    // a member's key or '}': just after '{'
  AfterValue,    // ',' or the close of the innermost container, or the end after the document
};

struct SyntaxState {
  std::string open;  // '{' or '[' for each open container, outermost first
  Expect expect = Expect::Document;
};

struct SyntaxError {
  TextPosition where;
  std::string problem;  // e.g. "expected ',' or '}' after an object member, found '\"'"
};

// Returns the first syntax fault of the input read by `in`, whose first byte
// is at `start` in `state`, taking the text as valid UTF-8, or nothing when
// the document is well-formed. Containers nested deeper than `max_depth`
// count as a fault, which also bounds the work on hostile input; the check
// never recurses.
std::optional<SyntaxError> find_syntax_error(ScanCursor& in, TextPosition start, SyntaxState state,
                                             std::size_t max_depth);

}  // namespace quarn_package::detail
