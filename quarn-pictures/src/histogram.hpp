// Duration histograms on a log scale that needs no floating point: every power
// of two is split into four equal bins, so a bin is at most a quarter of an
// octave wide and any 32-bit duration falls into one of 129 bins.
#pragma once

#include <cstdint>

namespace quarn_pictures::detail {

inline constexpr std::uint32_t kHistogramBins = 129;

// Returns the bin of a duration: 0 for 0 cycles, else 1 + 4 * floor(log2 d)
// plus the quarter of that octave in which d lies.
std::uint32_t duration_bin(std::uint32_t cycles);

// Returns the smallest duration that falls into `bin`, and 2^32 for the bin
// past the last. A bin whose lower bound equals the next one's holds no
// integer duration.
std::uint64_t bin_lower_bound(std::uint32_t bin);

}  // namespace quarn_pictures::detail
