// The instant that --at names: a cycle count, or a time with a unit that the
// profile's clock rate turns into cycles. Messages name the option as the
// caller spells it ("--at" on the command line, "at" in Python).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn_query_input {

// A parsed --at value: `digits` / 10^`decimals` of a unit that lasts
// 1 / `units_per_second` seconds, or plain cycles when `units_per_second` is 0.
struct Instant {
  std::string option;                  // the option that gave it, for messages
  std::string text;                    // as typed, for messages
  std::uint64_t digits = 0;            // the number with its decimal point removed
  std::uint32_t decimals = 0;          // digits after the decimal point
  std::uint64_t units_per_second = 0;  // 10^9 for ns, 10^6 for us, 10^3 for ms, 1 for s

  bool operator==(const Instant&) const = default;
};

// Parses "1500" (cycles) or a decimal time with a unit: "2.5us", "3ms", "1s",
// "40ns". Throws UsageError naming `option` for anything else.
Instant parse_instant(std::string_view option, std::string_view text);

// Converts the instant to a cycle on the tile timelines, rounding down: a
// time inside a cycle names that cycle, the one in progress at that moment.
// The conversion is exact (integer arithmetic). Throws UsageError when the
// instant is a time and `clock_hz` is 0, or when the cycle exceeds 2^64 - 1;
// `source` names the profile in that message.
std::uint64_t instant_to_cycles(const Instant& instant, std::uint64_t clock_hz,
                                std::string_view source);

}  // namespace quarn_query_input
