/*
 * Maps durations to logarithmic bins and back to each bin's lower edge, in integer arithmetic
 * alone.
 */
#include "histogram.hpp"

#include <bit>

namespace quarn_pictures::detail {

std::uint32_t duration_bin(std::uint32_t cycles) {
  if (cycles == 0) return 0;
  const auto octave = static_cast<std::uint32_t>(std::bit_width(cycles) - 1);
  const std::uint64_t past_power = cycles - (std::uint64_t{1} << octave);
  // For 13 cycles, octave is 3 and past_power 5, so the quarter is 20 >> 3 = 2 and the bin 15.
  const auto quarter = static_cast<std::uint32_t>((past_power * 4) >> octave);
  return 1 + 4 * octave + quarter;
}

std::uint64_t bin_lower_bound(std::uint32_t bin) {
  if (bin == 0) return 0;
  if (bin >= kHistogramBins) return std::uint64_t{1} << 32;
  const std::uint32_t octave = (bin - 1) / 4;
  const std::uint64_t power = std::uint64_t{1} << octave;
  const std::uint64_t quarter = (bin - 1) % 4;
  // Rounds up to a whole duration: bin 15 gives 8 + 19 / 4 = 12.
  return power + (quarter * power + 3) / 4;
}

}  // namespace quarn_pictures::detail
