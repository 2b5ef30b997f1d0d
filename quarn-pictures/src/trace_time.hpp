// Time on a trace: cycle counts turned into whole nanoseconds at the clock
// rate, which the trace then writes as microseconds with three decimals.
#pragma once

#include <cstdint>

namespace quarn_pictures::detail {

// Converts cycles to nanoseconds at `clock_hz`, rounding half up, in exact
// integer arithmetic. At a clock rate of 0 one cycle counts as one
// microsecond. Any count below 2^33 converts without overflow.
std::uint64_t cycles_to_ns(std::uint64_t cycles, std::uint64_t clock_hz);

}  // namespace quarn_pictures::detail
