/*
 * Walks JSON text byte by byte and stops at the first syntax fault. run() handles whatever may
 * come at the starting place, then value() and after_values() share the rest: value() goes down
 * through opening brackets to the first scalar or empty container, and after_values() takes the
 * commas and closing brackets that follow. An explicit stack of open brackets replaces recursion,
 * so deep nesting does not use up the call stack. The cursor and the position move together, so a
 * fault carries the place that was reached or a saved start.
 */
#include "json_syntax.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

namespace quarn_package::detail {
namespace {

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
// The colon counts as a delimiter so that in "[1:2]" the number passes and the fault falls on the
// colon, as something other than ',' or ']' after an array element.
bool is_delimiter(int c) {
  return is_space(c) || c == ',' || c == ']' || c == '}' || c == ':';
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Fault = std::optional<SyntaxError>;

// Holds a reference to the cursor, which must outlive the checker. The stack starts with the
// containers already open at the starting place, so their closing brackets are matched and they
// count toward the depth limit.
class SyntaxChecker {
 public:
  SyntaxChecker(ScanCursor& in, TextPosition start, std::string open, std::size_t max_depth)
      : in_(in), position_(start), stack_(std::move(open)), max_depth_(max_depth) {}

  Fault run(Expect expect) {
    switch (expect) {
      case Expect::Document:
        skip_space();
        // Tested here because value() would report an empty input as an unexpected end.
        if (at_end()) return fault("the input holds no JSON value");
        break;
      case Expect::Value:
        break;
      case Expect::ValueOrClose:
        skip_space();
        // An empty container has no value to check, so it is closed here and the walk goes on
        // behind it. After a comma the close is not accepted, which is how "[1,]" becomes a fault.
        if (!at_end() && peek() == ']') {
          close();
          return after_values();
        }
        break;
      case Expect::Key:
        if (auto error = member_key()) return error;
        break;
      case Expect::KeyOrClose:
        skip_space();
        if (!at_end() && peek() == '}') {
          close();
          return after_values();
        }
        if (auto error = member_key()) return error;
        break;
      case Expect::AfterValue:
        return after_values();
    }
    if (auto error = value()) return error;
    return after_values();
  }

 private:
  // After a value: closes containers and checks values until the end.
  Fault after_values() {
    while (true) {
      skip_space();
      // With no container open, the document is complete and just whitespace may follow.
      if (stack_.empty()) {
        if (!at_end()) return fault("unexpected content after the JSON document");
        return std::nullopt;
      }
      const char open = stack_.back();
      const char close_char = open == '{' ? '}' : ']';
      if (at_end()) {
        return fault(open == '{' ? "unexpected end of input; expected ',' or '}'"
                                 : "unexpected end of input; expected ',' or ']'");
      }
      if (peek() == close_char) {
        close();
        // Goes round again because several containers may end in a row: in "[[1]]" the first ']'
        // leaves the outer '[' on the stack, and the second empties it.
        continue;
      }
      if (peek() != ',') {
        return fault(open == '{' ? "expected ',' or '}' after an object member, found " + here()
                                 : "expected ',' or ']' after an array element, found " + here());
      }
      next();
      if (open == '{') {
        if (auto error = member_key()) return error;
      }
      if (auto error = value()) return error;
    }
  }

  // Checks one value at the current position. Containers are only opened
  // here; after_values() walks their elements.
  Fault value() {
    while (true) {
      skip_space();
      if (at_end()) return fault("unexpected end of input; expected a value");
      const int c = peek();
      if (c == '{' || c == '[') {
        // The limit is the number of containers that may be open at once. With a limit of 3, "[[["
        // passes and a fourth '[' is the fault, reported at that bracket.
        if (stack_.size() >= max_depth_) {
          return fault("nesting deeper than the format allows (" + std::to_string(max_depth_) +
                       " levels)");
        }
        stack_.push_back(static_cast<char>(c));
        next();
        skip_space();
        const int close_char = c == '{' ? '}' : ']';
        // An empty container is a whole value in itself, so control returns to after_values(),
        // which sees the enclosing container again.
        if (!at_end() && peek() == close_char) {
          close();
          return std::nullopt;
        }
        if (c == '{') {
          // The first key is consumed here, so the next round finds the member's value just as it
          // finds an array's first element.
          if (auto error = member_key()) return error;
        }
        continue;  // the container's first value
      }
      if (c == '"') return string();
      if (c == '-' || is_digit(c)) return number();
      if (c == 't' || c == 'f' || c == 'n') return literal();
      return fault("expected a value, found " + here());
    }
  }

  // Checks `"key" :` and leaves the position at the member's value, which
  // the caller checks next.
  Fault member_key() {
    skip_space();
    if (at_end()) return fault("unexpected end of input; expected a string key");
    if (peek() != '"') return fault("expected a string key, found " + here());
    if (auto error = string()) return error;
    skip_space();
    if (at_end()) return fault("unexpected end of input; expected ':'");
    if (peek() != ':') return fault("expected ':' after the key, found " + here());
    next();
    return std::nullopt;
  }

  Fault string() {
    // A string that never closes is reported at its opening quote, since the end of the input
    // would say little about which string it was.
    const TextPosition start = position_;
    next();
    while (true) {
      if (at_end()) return fault_at(start, "unterminated string");
      const int c = peek();
      if (c == '"') {
        next();
        return std::nullopt;
      }
      if (c < 0x20) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "control character U+%04X must be escaped in a string",
                      static_cast<unsigned>(c));
        return fault(buffer);
      }
      if (c != '\\') {
        next();
        continue;
      }
      if (auto error = escape()) return error;
    }
  }

  Fault escape() {
    const TextPosition start = position_;
    // Looks ahead without moving, so that a backslash as the last byte counts as an unterminated
    // string. The position stays on the backslash until the whole escape has been accepted.
    if (in_.peek(1) < 0) return fault_at(start, "unterminated string");
    const int kind = in_.peek(1);
    if (kind == '"' || kind == '\\' || kind == '/' || kind == 'b' || kind == 'f' || kind == 'n' ||
        kind == 'r' || kind == 't') {
      next();
      next();
      return std::nullopt;
    }
    if (kind != 'u')
      return fault_at(start,
                      "invalid escape sequence \\" + std::string(1, static_cast<char>(kind)));
    const int unit = unicode_unit(0);
    if (unit < 0) return fault_at(start, "invalid \\u escape; expected four hex digits");
    // A low surrogate is valid just as the second half of a pair, and pairs are consumed whole
    // below, so one met here has no partner.
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      return fault_at(start, "unpaired surrogate in a \\u escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = in_.peek(6) == '\\' && in_.peek(7) == 'u' ? unicode_unit(6) : -1;
      if (low < 0xDC00 || low > 0xDFFF)
        return fault_at(start, "unpaired surrogate in a \\u escape");
      for (int i = 0; i < 6; ++i) next();
    }
    for (int i = 0; i < 6; ++i) next();
    return std::nullopt;
  }

  // Returns the 16-bit unit of the \uXXXX escape `at` bytes on, or -1.
  int unicode_unit(std::size_t at) {
    int unit = 0;
    // The hex digits start two bytes after the backslash, behind the 'u'.
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const int digit = hex_value(in_.peek(i));
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  Fault number() {
    const TextPosition start = position_;
    if (peek() == '-') next();
    if (at_end() || !is_digit(peek())) return fault_at(start, "invalid number");
    // A leading zero ends the integer part, so in "01" the '1' reaches the delimiter check below
    // and makes the number invalid.
    if (peek() == '0') {
      next();
    } else {
      while (!at_end() && is_digit(peek())) next();
    }
    if (!at_end() && peek() == '.') {
      next();
      if (at_end() || !is_digit(peek())) return fault_at(start, "invalid number");
      while (!at_end() && is_digit(peek())) next();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      next();
      if (!at_end() && (peek() == '+' || peek() == '-')) next();
      if (at_end() || !is_digit(peek())) return fault_at(start, "invalid number");
      while (!at_end() && is_digit(peek())) next();
    }
    // Without this check "1x" would pass as the number 1, with the blame put on the 'x' instead of
    // the token.
    if (!at_end() && !is_delimiter(peek())) return fault_at(start, "invalid number");
    return std::nullopt;
  }

  Fault literal() {
    for (std::string_view word :
         {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
      bool same = true;
      // Matches by lookahead alone, so a fault such as "nul" or "trueish" is placed at the first
      // letter of the word.
      for (std::size_t i = 0; i < word.size() && same; ++i) same = in_.peek(i) == word[i];
      if (!same) continue;
      const int after = in_.peek(word.size());
      if (after < 0 || is_delimiter(after)) {
        for (std::size_t i = 0; i < word.size(); ++i) next();
        return std::nullopt;
      }
    }
    return fault("invalid literal; expected true, false or null");
  }

  // Names the character at the position: 'x' for visible ASCII ("'" for the
  // single quote itself), U+XXXX for anything else (the text is valid UTF-8,
  // so it decodes).
  std::string here() {
    const int lead = peek();
    if (lead == '\'') return "\"'\"";
    if (lead > 0x20 && lead < 0x7F) return std::string("'") + static_cast<char>(lead) + "'";
    auto code = static_cast<unsigned>(lead);
    std::size_t length = 1;
    if (lead >= 0xF0) {
      code = static_cast<unsigned>(lead) & 0x07u;
      length = 4;
    } else if (lead >= 0xE0) {
      code = static_cast<unsigned>(lead) & 0x0Fu;
      length = 3;
    } else if (lead >= 0xC0) {
      code = static_cast<unsigned>(lead) & 0x1Fu;
      length = 2;
    }
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9,
    // shown as U+00E9.
    for (std::size_t i = 1; i < length && in_.peek(i) >= 0; ++i) {
      code = (code << 6) | (static_cast<unsigned>(in_.peek(i)) & 0x3Fu);
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", code);
    return buffer;
  }

  int peek() { return in_.peek(); }
  bool at_end() { return in_.peek() < 0; }
  void next() {
    // The position has to take the byte before the cursor moves past it. Callers make sure that a
    // byte is there.
    position_.advance(static_cast<char>(in_.peek()));
    in_.advance();
  }
  void close() {
    next();
    stack_.pop_back();
  }
  // The end of the input is not a space, so the loop stops there too.
  void skip_space() {
    while (is_space(peek())) next();
  }
  Fault fault(std::string problem) const { return fault_at(position_, std::move(problem)); }
  static Fault fault_at(TextPosition where, std::string problem) {
    return SyntaxError{where, std::move(problem)};
  }

  ScanCursor& in_;
  TextPosition position_;
  std::string stack_;  // '{' or '[' for each open container
  std::size_t max_depth_;
};

}  // namespace

std::optional<SyntaxError> find_syntax_error(ScanCursor& in, TextPosition start, SyntaxState state,
                                             std::size_t max_depth) {
  return SyntaxChecker(in, start, std::move(state.open), max_depth).run(state.expect);
}

}  // namespace quarn_package::detail
