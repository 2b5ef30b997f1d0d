// Tile timelines on records: every tile's samples are placed on a timeline that
// starts at the tile's first listed sample, by quarn_package/timeline.hpp's rules.
#pragma once

#include <algorithm>
#include <cstdint>

#include "quarn_package/profile.hpp"
#include "quarn_package/timeline.hpp"

namespace quarn_profile::detail {

// The tile's first listed start reading (not its smallest); 0 for an empty tile.
inline std::uint32_t tile_base(const quarn_package::TileProfile& tile) {
  return tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
}

using quarn_package::offset_on_timeline;
using quarn_package::sample_end;

inline std::uint32_t sample_duration(const quarn_package::CycleSample& sample) {
  return quarn_package::cycles_between(sample.start_cycle, sample.end_cycle);
}

// The end of [offset, offset + duration), saturated rather than wrapped for
// offsets that no timeline produces.
inline std::uint64_t saturated_end(std::uint64_t offset, std::uint32_t duration) {
  return offset > UINT64_MAX - duration ? UINT64_MAX : offset + duration;
}

// Cuts a sample that overlaps the window [from, to) down to its part inside
// it; a sample of duration 0 stays as it is. `to` of UINT64_MAX is the end.
inline void clip_to_window(std::uint64_t from, std::uint64_t to, std::uint64_t& offset,
                           std::uint32_t& duration) {
  if (duration == 0) return;
  const std::uint64_t end = std::min(saturated_end(offset, duration), to);
  offset = std::max(offset, from);
  duration = static_cast<std::uint32_t>(end - offset);
}

}  // namespace quarn_profile::detail
