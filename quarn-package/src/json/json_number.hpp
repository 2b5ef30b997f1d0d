// Exact reading of unsigned whole numbers from JSON number tokens. Nothing is
// rounded, clamped or wrapped: a token either is a whole number in range or
// is refused with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn_package::detail {

enum class NumberFault {
  None,
  Malformed,  // not a JSON number at all, e.g. "01" or "1x"
  Negative,   // a minus sign
  NotWhole,   // a fraction or an exponent, e.g. "1.0" or "1e3"
  TooLarge,   // beyond `max`
};

struct ParsedNumber {
  std::uint64_t value = 0;
  NumberFault fault = NumberFault::None;
};

// Handles every token that the inline fast path leaves: signs, fractions,
// exponents, leading zeros, 20 digits and more, and malformed tokens.
ParsedNumber parse_unsigned_slow(std::string_view token, std::uint64_t max) noexcept;

// Parses a JSON number token (without surrounding space) as an unsigned
// whole number no larger than `max`.
inline ParsedNumber parse_unsigned(std::string_view token, std::uint64_t max) noexcept {
  // The fast path takes what every well-formed field holds: 1 to 19 plain
  // digits without a leading zero, which cannot overflow 64 bits.
  const std::size_t size = token.size();
  if (size == 0 || size > 19 || (token[0] == '0' && size > 1))
    return parse_unsigned_slow(token, max);
  std::uint64_t value = 0;
  for (char c : token) {
    const auto digit = static_cast<unsigned char>(c - '0');
    if (digit > 9) return parse_unsigned_slow(token, max);
    value = value * 10 + digit;
  }
  if (value > max) return {0, NumberFault::TooLarge};
  return {value, NumberFault::None};
}

// Returns the message for a refused number, such as "4294967296 does not fit
// in an unsigned 32-bit number"; `bits` is 32 or 64.
std::string number_fault_message(std::string_view token, NumberFault fault, int bits);

}  // namespace quarn_package::detail
