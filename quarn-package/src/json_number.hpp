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

// Parses a JSON number token (without surrounding space) as an unsigned
// whole number no larger than `max`.
ParsedNumber parse_unsigned(std::string_view token, std::uint64_t max) noexcept;

// Returns the message for a refused number, such as "4294967296 does not fit
// in an unsigned 32-bit number"; `bits` is 32 or 64.
std::string number_fault_message(std::string_view token, NumberFault fault, int bits);

}  // namespace quarn_package::detail
