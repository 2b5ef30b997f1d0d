#include "timeline.hpp"

#include "quarn_profile/query_rules.hpp"

namespace quarn_profile {

std::uint32_t duration(const quarn_package::CycleSample& sample) {
  return detail::sample_duration(sample);
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return 0.0;
  // Multiply before dividing: each step rounds once to the nearest double.
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

}  // namespace quarn_profile
