/*
 * Parses an instant and later converts it to a cycle, in integers throughout, so that the only
 * rounding is the final division. The number is kept as digits and a count of decimals because the
 * clock rate is not known while parsing. The limits that parse_instant puts on both for a time
 * keep the 128-bit arithmetic of instant_to_cycles from overflowing.
 */
#include "quarn_query_input/instant.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/numbers.hpp"

namespace quarn_query_input {
namespace {

// Plain 128-bit integers keep the conversion exact for every 64-bit clock rate.
__extension__ using Wide = unsigned __int128;

struct Unit {
  std::string_view suffix;
  std::uint64_t per_second;
};

// "s" must stay last, since the other suffixes end in it too: tried first, it would leave "40n" of
// "40ns", which is then rejected. No rate may be 0, which marks plain cycles.
constexpr std::array<Unit, 4> units = {
    {{"ns", 1'000'000'000}, {"us", 1'000'000}, {"ms", 1'000}, {"s", 1}}};

// Nineteen digits always fit in 64 bits.
constexpr std::size_t most_digits = 19;

[[noreturn]] void reject(std::string_view option, std::string_view text) {
  throw UsageError(fmt::format(
      "{}: '{}' is neither a cycle count nor a time; write cycles such as 1500 or a time "
      "such as 2.5us, with one of the units ns, us, ms, s",
      option, text));
}

}  // namespace

Instant parse_instant(std::string_view option, std::string_view text) {
  Instant instant{.option = std::string(option), .text = std::string(text)};
  std::string_view number = text;
  for (const Unit& unit : units) {
    if (number.size() > unit.suffix.size() && number.ends_with(unit.suffix)) {
      number.remove_suffix(unit.suffix.size());
      instant.units_per_second = unit.per_second;
      break;
    }
  }
  if (instant.units_per_second == 0) {
    // Plain cycles: any 64-bit count.
    if (text.find_first_not_of("0123456789") != std::string_view::npos || text.empty())
      reject(option, text);
    // The 19-digit limit below does not apply here, so 18446744073709551615 is accepted;
    // parse_count refuses anything larger.
    instant.digits = parse_count(option, text, std::numeric_limits<std::uint64_t>::max());
    return instant;
  }
  std::size_t digit_count = 0;
  bool seen_point = false;
  for (const char letter : number) {
    if (letter == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (letter < '0' || letter > '9') reject(option, text);
    if (digit_count == 0 && letter == '0') {
      // Leading zeros carry no value; skipping them keeps the digit limit honest.
    } else {
      if (++digit_count > most_digits) {
        throw UsageError(
            fmt::format("{}: '{}' has more than {} significant digits", option, text, most_digits));
      }
      // The point is dropped and counted apart: "2.5us" gives digits 25 and decimals 1, and
      // "0.05ms" gives digits 5 and decimals 2.
      instant.digits = instant.digits * 10 + static_cast<std::uint64_t>(letter - '0');
    }
    if (seen_point) {
      // A fraction digit after skipped zeros still shifts the decimal point.
      ++instant.decimals;
    }
  }
  const bool has_digit = number.find_first_of("0123456789") != std::string_view::npos;
  // Digits are looked for in the text because digit_count stays 0 for a valid "0s", as it does for
  // ".s", which is rejected. Skipped zeros escape the digit limit, so decimals need their own, 18.
  if (!has_digit || instant.decimals > most_digits - 1) reject(option, text);
  return instant;
}

std::uint64_t instant_to_cycles(const Instant& instant, std::uint64_t clock_hz,
                                std::string_view source) {
  if (instant.units_per_second == 0) return instant.digits;
  if (clock_hz == 0) {
    throw UsageError(fmt::format(
        "{}: {} is a time, but the clock rate of {} is 0, so times have no cycle; give the "
        "instant in cycles",
        instant.option, instant.text, source));
  }
  // At most 10^9 times 10^18, which fits in 128 bits. For 2.5us at 1,500,000,000 Hz the divisor is
  // 10^7, and 25 * 1,500,000,000 / 10^7 gives cycle 3750; 1ns at that rate is 1.5 cycles and gives
  // cycle 1.
  Wide divisor = instant.units_per_second;
  for (std::uint32_t place = 0; place < instant.decimals; ++place) divisor *= 10;
  // digits < 10^19 and clock_hz < 2^64, so the product stays below 2^128.
  const Wide cycles = Wide{instant.digits} * clock_hz / divisor;
  if (cycles > std::numeric_limits<std::uint64_t>::max()) {
    throw UsageError(fmt::format("{}: {} at {} Hz is beyond the largest cycle, {}", instant.option,
                                 instant.text, clock_hz,
                                 std::numeric_limits<std::uint64_t>::max()));
  }
  return static_cast<std::uint64_t>(cycles);
}

}  // namespace quarn_query_input
