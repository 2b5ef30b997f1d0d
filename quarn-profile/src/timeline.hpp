// Tile timelines on records: every tile's samples are placed on a timeline that
// starts at the tile's first listed sample, by quarn_package/timeline.hpp's rules.
#pragma once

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

}  // namespace quarn_profile::detail
