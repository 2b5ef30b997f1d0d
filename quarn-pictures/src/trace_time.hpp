// Time on a trace: cycle counts turned into whole nanoseconds at the clock
// rate, which the trace then writes as microseconds with three decimals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_pictures::detail {

// Converts cycles to nanoseconds at `clock_hz`, rounding half up, in exact
// integer arithmetic. At a clock rate of 0 one cycle counts as one
// microsecond. Any count below 2^33 converts without overflow.
std::uint64_t cycles_to_ns(std::uint64_t cycles, std::uint64_t clock_hz);

// Nanoseconds written as microseconds with exactly three decimals: "1234.567".
class MicrosText {
 public:
  explicit MicrosText(std::uint64_t nanoseconds);
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[24];  // 2^64 - 1 ns is 18446744073709551.615 us
  std::size_t size_;
};

}  // namespace quarn_pictures::detail
