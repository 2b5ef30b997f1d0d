// Where a sample lies on its tile's timeline. A tile's timeline starts at its first listed
// start reading (its base), and every distance is taken modulo 2^32, so that a wrap of the
// tile's 32-bit counter does no harm. Every reader of a profile places samples by these rules.
#pragma once

#include <cstdint>

namespace quarn_package {

// The distance from the base to a start reading, modulo 2^32, widened with zeros: always
// below 2^32.
inline std::uint64_t offset_on_timeline(std::uint32_t start_cycle, std::uint32_t base) noexcept {
  return static_cast<std::uint32_t>(start_cycle - base);
}

// The cycles from a start reading to an end reading, modulo 2^32.
inline std::uint32_t cycles_between(std::uint32_t start_cycle, std::uint32_t end_cycle) noexcept {
  return end_cycle - start_cycle;
}

// Offset plus duration in 64 bits: at most 2^33 - 2, so it never overflows. The longest of a
// tile's sample ends is its span.
inline std::uint64_t sample_end(std::uint64_t offset, std::uint32_t duration) noexcept {
  return offset + duration;
}

}  // namespace quarn_package
