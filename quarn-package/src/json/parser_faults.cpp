// The profile parser's rare paths: numbers and keys written in unusual
// ways, and the faults, each of which first makes sure that it is not just
// the end of the window.
#include <cstring>

#include "json_escape.hpp"
#include "json_number.hpp"
#include "parser_pieces.hpp"

namespace quarn_package::detail {
namespace {

// How far past a byte the parser may have looked to find a fault there: a
// key is compared 16 bytes at a time, a surrogate pair spans 12 bytes.
constexpr std::ptrdiff_t kLookahead = 32;

bool is_space(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Whitespace and the structural characters end a scalar token, and so do
// the control characters U+000C and U+001A, which differ from ',' and ':'
// only in the bit that tells '[' from '{'. A quote does not: one right after
// a scalar is no string's start, so a number followed by a quote is one
// malformed token.
bool ends_token(char c) noexcept {
  return is_space(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '\x0C' || c == '\x1A';
}

}  // namespace

// Returns the end of the scalar token that starts at `start`, as a JSON
// parser splits its input. A token that reaches the end of the window may
// go on.
const char* ProfileParser::token_end(const char* start) {
  const char* q = start;
  while (q < end_ && !ends_token(*q)) ++q;
  if (q == end_ && !window_.at_end_of_input()) throw NeedMore{};
  return q;
}

// A number that is not plain digits followed by a delimiter: a value of
// another type, a sign, a fraction or an exponent, too many digits, a
// leading zero, a malformed token, or one cut by the end of the window.
std::uint64_t ProfileParser::read_odd_number(const char* start, std::uint64_t max, int bits,
                                             Where where) {
  p_ = start;
  const char c = *start;
  if (c != '-' && (c < '0' || c > '9')) wrong_type(where, "a number");
  const char* end = token_end(start);
  const std::string_view token(start, static_cast<std::size_t>(end - start));
  const ParsedNumber number = parse_unsigned(token, max);
  if (number.fault == NumberFault::None) {
    // An opening bracket right after a number ends the token but makes the
    // number malformed for the syntax check.
    if (end < end_ && *end != ':' && !is_space(*end) && *end != ',' && *end != ']' && *end != '}')
      syntax_fault();
    p_ = end;
    return number.value;
  }
  if (number.fault == NumberFault::Malformed) syntax_fault();
  content_fault(where, number_fault_message(token, number.fault, bits));
}

// Reads a key that is none of the names as written, such as one with
// escapes, from p_, just past its opening quote. Returns its index among
// `names`, or `count` for an unknown key, which is then in key_.
std::size_t ProfileParser::read_spelled_key(const std::string_view* names, std::size_t count) {
  key_.assign(read_string_body(p_));
  for (std::size_t k = 0; k < count; ++k) {
    if (names[k] == key_) return k;
  }
  return count;
}

void ProfileParser::syntax_fault() {
  if (!window_.at_end_of_input() && end_ - p_ < kLookahead) throw NeedMore{};
  record(ReadFault::Kind::Syntax, {}, {});
  throw FaultFound{};
}

void ProfileParser::content_fault(Where where, std::string problem) {
  record(ReadFault::Kind::Content, place_of(where), std::move(problem));
  throw FaultFound{};
}

// Refuses the value at p_, which is not of the `expected` type. A value
// under the top level that is not even well-formed is a syntax fault
// instead; the top-level value is judged by its first byte alone.
void ProfileParser::wrong_type(Where where, std::string_view expected) {
  const bool top_level = where.at == At::Top && where.key == kNoKey;
  const auto token = [&] {
    return std::string_view(p_, static_cast<std::size_t>(token_end(p_) - p_));
  };
  std::string_view found;
  switch (*p_) {
    case '{':
      found = "an object";
      break;
    case '[':
      found = "an array";
      break;
    case '"':
      found = "a string";
      break;
    case 't':
    case 'f':
      if (!top_level && token() != "true" && token() != "false") syntax_fault();
      found = "a boolean";
      break;
    case 'n':
      if (!top_level && token() != "null") syntax_fault();
      found = "null";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if (!top_level && parse_unsigned(token(), UINT64_MAX).fault == NumberFault::Malformed)
        syntax_fault();
      found = "a number";
      break;
    default:
      syntax_fault();
  }
  record(top_level ? ReadFault::Kind::TopLevelType : ReadFault::Kind::Content, place_of(where),
         "expected " + std::string(expected) + ", found " + std::string(found));
  throw FaultFound{};
}

void ProfileParser::missing_key(const std::string_view* names, std::size_t count, unsigned missing,
                                Where where) {
  std::size_t k = 0;
  while (k + 1 < count && (missing & (1u << k)) == 0) ++k;
  content_fault(where, "missing required key " + quote_for_message(names[k]));
}

void ProfileParser::unknown_key(std::string_view object_name, std::string listed, Where where) {
  content_fault(where, "unknown key " + quote_for_message(key_) + "; " + std::string(object_name) +
                           " has the keys " + listed);
}

void ProfileParser::duplicate_key(std::string_view key, Where where) {
  content_fault(where, "duplicate key " + quote_for_message(key));
}

void ProfileParser::empty_input() {
  record(ReadFault::Kind::Empty, {}, {});
  throw FaultFound{};
}

PlacePath ProfileParser::place_of(Where where) const {
  PlacePath place;
  const auto key = [&](const auto& keys) {
    if (where.key != kNoKey) place.member(keys.names[where.key]);
  };
  if (where.at == At::Top) {
    key(kReportKeys);
    return place;
  }
  place.member(kReportKeys.names[1]).element(tile_index_);
  if (where.at == At::Tile) {
    key(kTileKeys);
    return place;
  }
  place.member(kTileKeys.names[1]).element(sample_index_);
  if (where.at == At::Sample) {
    key(kSampleKeys);
    return place;
  }
  place.member(kSampleKeys.names[0]);
  if (where.at == At::Step) {
    key(kStepKeys);
    return place;
  }
  place.member(kStepKeys.names[6]).element(entry_index_);
  key(kMetadataKeys);
  return place;
}

void ProfileParser::record(ReadFault::Kind kind, PlacePath place, std::string problem) {
  fault_.kind = kind;
  fault_.restart = window_.offset_of(mark_);
  fault_.restart_position = {mark_newlines_,
                             mark_carried_columns_ + count_characters(mark_line_start_, mark_)};
  fault_.state = {std::string("{[{[", mark_depth_), mark_expect_};
  fault_.place = place;
  fault_.problem = std::move(problem);
}

}  // namespace quarn_package::detail
