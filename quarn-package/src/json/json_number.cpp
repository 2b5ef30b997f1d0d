/*
 * Judges the number tokens that the inline parser hands over and words the refusals. The grammar
 * check comes first, and the later checks rely on the token's shape that it has established.
 */
#include "json_number.hpp"

namespace quarn_package::detail {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Checks the JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) noexcept {
  std::size_t i = 0;
  const std::size_t n = token.size();
  if (i < n && token[i] == '-') ++i;
  if (i == n || !is_digit(token[i])) return false;
  if (token[i] == '0') {
    // Nothing but a fraction or an exponent may follow a leading zero, so "01" stops at index 1
    // and fails the final length check.
    ++i;
  } else {
    while (i < n && is_digit(token[i])) ++i;
  }
  if (i < n && token[i] == '.') {
    ++i;
    if (i == n || !is_digit(token[i])) return false;
    while (i < n && is_digit(token[i])) ++i;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (i == n || !is_digit(token[i])) return false;
    while (i < n && is_digit(token[i])) ++i;
  }
  return i == n;
}

}  // namespace

ParsedNumber parse_unsigned_slow(std::string_view token, std::uint64_t max) noexcept {
  // This also refuses an empty token, which makes token[0] below valid. The order decides the
  // reason given: "-1.5" is Negative, not NotWhole.
  if (!is_json_number(token)) return {0, NumberFault::Malformed};
  if (token[0] == '-') return {0, NumberFault::Negative};
  if (token.find_first_of(".eE") != std::string_view::npos) return {0, NumberFault::NotWhole};
  // Plain digits that are too long for the fast path: 20 digits may still
  // fit in 64 bits, anything longer never does.
  if (token.size() > 20) return {0, NumberFault::TooLarge};
  std::uint64_t value = 0;
  for (char c : token) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, a digit of 5 passes
    // and gives UINT64_MAX, while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return {0, NumberFault::TooLarge};
    value = value * 10 + digit;
  }
  if (value > max) return {0, NumberFault::TooLarge};
  return {value, NumberFault::None};
}

std::string number_fault_message(std::string_view token, NumberFault fault, int bits) {
  // A number can be arbitrarily long; a message shows its start only.
  std::string shown(token.substr(0, 40));
  if (token.size() > 40) shown += "...";
  const std::string type = "an unsigned " + std::to_string(bits) + "-bit number";
  switch (fault) {
    case NumberFault::TooLarge:
      return shown + " does not fit in " + type;
    case NumberFault::Negative:
      // "-0" equals zero, so the message objects to the sign instead of calling the number
      // negative.
      if (token.find_first_not_of("-0") == std::string_view::npos)
        return shown + " has a minus sign; expected " + type;
      return shown + " is negative; expected " + type;
    case NumberFault::NotWhole:
      return shown + " has a fraction or an exponent; expected " + type +
             " written with digits only";
    case NumberFault::Malformed:
      return shown + " is not a valid number";
    case NumberFault::None:
      break;
  }
  return shown;
}

}  // namespace quarn_package::detail
