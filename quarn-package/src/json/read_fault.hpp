// The first fault that a parser found in its range of the input, kept with
// what naming it takes, and the rule that turns it into the message.
//
// A fault in the content (a wrong type, an unknown key, a number that does
// not fit) gives way to faults of the document as a whole, wherever they
// lie: invalid UTF-8 anywhere comes first; then a raw control character in a
// string or a string left open, and, for faults under the top level, a
// document whose last byte other than whitespace is not the '}' that closes
// it, make the first syntax fault the message. So once a parser has found a
// fault, the rest of the input is scanned before the fault is named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "byte_source.hpp"
#include "error_place.hpp"
#include "json_syntax.hpp"
#include "read_window.hpp"
#include "text_position.hpp"

namespace quarn_package::detail {

// The deepest a profile nests: profile, tiles, tile, samples, sample, step,
// metadata, metadata entry.
inline constexpr std::size_t kFormatDepth = 8;

struct ReadFault {
  enum class Kind {
    Empty,         // the input holds no byte at all
    Syntax,        // malformed JSON at or after the restart place
    TopLevelType,  // the document is not an object
    Content,       // a valid JSON value that the format does not take
  };
  Kind kind = Kind::Syntax;
  // The place where the parser last resumed, at or before the fault: a token
  // boundary outside any string, with the text before it checked. The
  // syntax check and the whole-input scan start there.
  std::uint64_t restart = 0;
  TextPosition restart_position;  // from the start of the parser's range
  SyntaxState state;              // the syntax state there
  PlacePath place;                // for TopLevelType and Content
  std::string problem;            // for TopLevelType and Content
};

// Returns the message "<source>: <place>: <problem>" for `fault`, reading the
// input on from the restart place through `window` to the end. `before` is
// the position of the start of the parser's range in the whole input and
// `tile_base` the number of tiles before it. An input that can be read again
// (`positional`, else nullptr) is read twice when the syntax check must
// name the fault, so that the check, slower than the scan, runs only then.
std::string describe_fault(const ReadFault& fault, ReadWindow& window,
                           const PositionalInput* positional, TextPosition before,
                           std::uint64_t tile_base, std::string_view source);

}  // namespace quarn_package::detail
