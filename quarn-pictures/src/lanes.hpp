// Lanes of one tile's thread. Trace viewers draw a thread's events as a stack
// in which every event either nests inside the one below it or follows it;
// two samples that overlap without nesting cannot share a thread. Such
// samples are spread over extra lanes, each drawn as a thread of its own.
#pragma once

#include <cstdint>
#include <span>

namespace quarn_pictures::detail {

// One sample as it will be drawn: its interval in nanoseconds on the tile's
// timeline, the same in cycles as the engine places it, and its place in the
// tile's sample list.
struct PlacedSample {
  std::uint64_t start = 0;     // ts, in nanoseconds
  std::uint64_t end = 0;       // ts + dur, in nanoseconds
  std::uint32_t index = 0;     // index in the tile's sample list
  std::uint32_t lane = 0;      // 0 for the tile's own thread, set by assign_lanes
  std::uint64_t offset = 0;    // cycles on the tile's timeline
  std::uint32_t duration = 0;  // cycles
};

// Sorts the samples by start (the longer first on a tie, then by index) and
// gives each the lowest lane in which it nests in or follows every sample
// still open there. Returns the number of lanes used: 0 for no samples.
std::uint32_t assign_lanes(std::span<PlacedSample> samples);

}  // namespace quarn_pictures::detail
