/*
 * Walks a JSON text once from left to right and reports the first break in its grammar as a byte
 * offset and a worded reason. run() drives the walk: value() checks a scalar, or opens containers
 * down to their first scalar or an empty container, and run() then closes containers or steps over
 * a comma. A stack of open brackets takes the place of recursion. The checks share one position
 * that only moves forward, and an empty optional means the part just read was well-formed.
 */
#include "json_syntax.hpp"

#include <cstdio>
#include <vector>

namespace quarn_package::detail {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// What may follow a number or literal, so `12a` is one bad token. A ':' counts too: in `{"a":1:2}`
// the number passes and run() reports the missing ',' instead.
bool is_delimiter(char c) { return is_space(c) || c == ',' || c == ']' || c == '}' || c == ':'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class SyntaxChecker {
 public:
  SyntaxChecker(std::string_view json, std::size_t max_depth) : json_(json), max_depth_(max_depth) {}

  std::optional<SyntaxError> run() {
    skip_space();
    if (at_end()) return fault("the input holds no JSON value");
    while (true) {
      if (auto error = value()) return error;
      // After a value: close containers or move to the next element.
      while (true) {
        skip_space();
        // With no container open the document's single value is complete, so `1 2` fails at offset
        // 2.
        if (stack_.empty()) {
          if (!at_end()) return fault("unexpected content after the JSON document");
          return std::nullopt;
        }
        const char open = stack_.back();
        const char close = open == '{' ? '}' : ']';
        if (at_end()) return fault(open == '{' ? "unexpected end of input; expected ',' or '}'"
                                               : "unexpected end of input; expected ',' or ']'");
        if (json_[pos_] == close) {
          ++pos_;
          stack_.pop_back();
          // A closed container is itself a finished value of its parent, so `[[1]]` closes both
          // levels here without another call to value().
          continue;
        }
        if (json_[pos_] != ',') {
          return fault(open == '{' ? "expected ',' or '}' after an object member, found " + here()
                                   : "expected ',' or ']' after an array element, found " + here());
        }
        ++pos_;
        if (open == '{') {
          // A key is required after the comma, so `{"a":1,}` fails at the brace. In an array,
          // value() refuses the bracket after a trailing comma.
          if (auto error = member_key()) return error;
        }
        break;
      }
    }
  }

 private:
  // Checks one value at the current position. Containers are only opened
  // here; run() walks their elements.
  std::optional<SyntaxError> value() {
    while (true) {
      skip_space();
      if (at_end()) return fault("unexpected end of input; expected a value");
      const char c = json_[pos_];
      if (c == '{' || c == '[') {
        // Tested before the push, so the stack never exceeds the limit: with a limit of 1, `[]`
        // passes and `[[` fails at offset 1.
        if (stack_.size() >= max_depth_) {
          return fault("nesting deeper than the format allows (" + std::to_string(max_depth_) + " levels)");
        }
        stack_.push_back(c);
        ++pos_;
        skip_space();
        const char close = c == '{' ? '}' : ']';
        // Only here, right after the opening bracket, may a container close without a value.
        if (!at_end() && json_[pos_] == close) {
          ++pos_;
          stack_.pop_back();
          return std::nullopt;
        }
        if (c == '{') {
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
  std::optional<SyntaxError> member_key() {
    skip_space();
    if (at_end()) return fault("unexpected end of input; expected a string key");
    if (json_[pos_] != '"') return fault("expected a string key, found " + here());
    if (auto error = string()) return error;
    skip_space();
    if (at_end()) return fault("unexpected end of input; expected ':'");
    if (json_[pos_] != ':') return fault("expected ':' after the key, found " + here());
    ++pos_;
    return std::nullopt;
  }

  std::optional<SyntaxError> string() {
    // Keeps the opening quote's offset, since an unterminated string is reported where it began,
    // not at the end of the input.
    const std::size_t start = pos_++;
    while (true) {
      if (at_end()) return fault_at(start, "unterminated string");
      const char c = json_[pos_];
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      // The cast matters where char is signed: bytes of 0x80 and more would be negative and pass
      // for control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "control character U+%04X must be escaped in a string",
                      static_cast<unsigned>(c));
        return fault(buffer);
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (auto error = escape()) return error;
    }
  }

  // Checks the escape whose backslash is at the position and moves past all of it, so an escaped
  // quote cannot end the string. Faults point at that backslash.
  std::optional<SyntaxError> escape() {
    const std::size_t start = pos_;
    if (pos_ + 1 >= json_.size()) return fault_at(start, "unterminated string");
    const char kind = json_[pos_ + 1];
    if (kind == '"' || kind == '\\' || kind == '/' || kind == 'b' || kind == 'f' || kind == 'n' ||
        kind == 'r' || kind == 't') {
      pos_ += 2;
      return std::nullopt;
    }
    if (kind != 'u') return fault_at(start, "invalid escape sequence \\" + std::string(1, kind));
    const int unit = unicode_unit(pos_);
    if (unit < 0) return fault_at(start, "invalid \\u escape; expected four hex digits");
    pos_ += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fault_at(start, "unpaired surrogate in a \\u escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = pos_ + 1 < json_.size() && json_[pos_] == '\\' && json_[pos_ + 1] == 'u'
                          ? unicode_unit(pos_)
                          : -1;
      if (low < 0xDC00 || low > 0xDFFF) return fault_at(start, "unpaired surrogate in a \\u escape");
      pos_ += 6;
    }
    return std::nullopt;
  }

  // Returns the 16-bit unit of the \uXXXX escape at `at`, or -1.
  int unicode_unit(std::size_t at) const {
    // Six bytes are the backslash, the 'u' and four digits. Callers pass an offset inside the
    // text, so the subtraction cannot wrap.
    if (json_.size() - at < 6) return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const int digit = hex_value(json_[i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // Takes an optional minus, the whole part, then an optional fraction and exponent, each needing
  // at least one digit. Faults point at the number's first character.
  std::optional<SyntaxError> number() {
    const std::size_t start = pos_;
    if (json_[pos_] == '-') ++pos_;
    if (at_end() || !is_digit(json_[pos_])) return fault_at(start, "invalid number");
    // Nothing but a fraction, an exponent or a delimiter may follow a leading zero: `012` stops at
    // the '1' and fails the last test below.
    if (json_[pos_] == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(json_[pos_])) ++pos_;
    }
    if (!at_end() && json_[pos_] == '.') {
      ++pos_;
      if (at_end() || !is_digit(json_[pos_])) return fault_at(start, "invalid number");
      while (!at_end() && is_digit(json_[pos_])) ++pos_;
    }
    if (!at_end() && (json_[pos_] == 'e' || json_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (json_[pos_] == '+' || json_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(json_[pos_])) return fault_at(start, "invalid number");
      while (!at_end() && is_digit(json_[pos_])) ++pos_;
    }
    if (!at_end() && !is_delimiter(json_[pos_])) return fault_at(start, "invalid number");
    return std::nullopt;
  }

  std::optional<SyntaxError> literal() {
    for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
      // substr() shortens the piece near the end of the text, so a cut-off word just compares
      // unequal. The size test must come before the index, which would otherwise run past the end.
      if (json_.substr(pos_, word.size()) == word &&
          (pos_ + word.size() == json_.size() || is_delimiter(json_[pos_ + word.size()]))) {
        pos_ += word.size();
        return std::nullopt;
      }
    }
    return fault("invalid literal; expected true, false or null");
  }

  // Names the character at the position: 'x' for visible ASCII ("'" for the
  // single quote itself), U+XXXX for anything else (the text is valid UTF-8,
  // so it decodes).
  std::string here() const {
    // Callers check at_end() first, as this reads the byte at the position.
    const auto lead = static_cast<unsigned char>(json_[pos_]);
    if (lead == '\'') return "\"'\"";
    if (lead > 0x20 && lead < 0x7F) return std::string("'") + static_cast<char>(lead) + "'";
    unsigned code = lead;
    std::size_t length = 1;
    // The lead byte gives the length, and the mask strips its marker bits. Each later byte adds
    // six bits: E2 82 AC gives 0x2, 0x82, then U+20AC.
    if (lead >= 0xF0) {
      code = lead & 0x07u;
      length = 4;
    } else if (lead >= 0xE0) {
      code = lead & 0x0Fu;
      length = 3;
    } else if (lead >= 0xC0) {
      code = lead & 0x1Fu;
      length = 2;
    }
    for (std::size_t i = 1; i < length && pos_ + i < json_.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(json_[pos_ + i]) & 0x3Fu);
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", code);
    return buffer;
  }

  void skip_space() {
    while (!at_end() && is_space(json_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= json_.size(); }
  std::optional<SyntaxError> fault(std::string problem) const { return fault_at(pos_, std::move(problem)); }
  static std::optional<SyntaxError> fault_at(std::size_t offset, std::string problem) {
    return SyntaxError{offset, std::move(problem)};
  }

  // Only a view, so the text must outlive the checker.
  std::string_view json_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::vector<char> stack_;  // '{' or '[' for each open container
};

}  // namespace

std::optional<SyntaxError> find_syntax_error(std::string_view json, std::size_t max_depth) {
  return SyntaxChecker(json, max_depth).run();
}

}  // namespace quarn_package::detail
