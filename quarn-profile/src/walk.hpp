// The walk: every sample of a run of tiles, in order, placed on its tile's
// timeline, tested, and when it matches folded into its group and offered to
// the listing. Both query and PartialQuery::add walk with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "grouping.hpp"
#include "listing.hpp"
#include "sample_filter.hpp"
#include "timeline.hpp"

namespace quarn_profile::detail {

struct WalkTotals {
  std::uint64_t sample_count = 0;
  std::uint64_t profile_span_cycles = 0;
  std::uint64_t matched_sample_count = 0;
};

// How many samples ahead of the one in hand the walk fetches the memory that
// a sample's group and filters read outside the sample itself.
inline constexpr std::size_t kFetchAhead = 16;

// The profile span and sample count are taken in the same walk as the
// matching: every sample's end is computed there anyway. A query whose
// filters never look at a sample gets a walk without the per-sample test.
template <bool kEverySampleOfAdmittedTiles>
WalkTotals walk_tiles(std::span<const quarn_package::TileProfile> tiles, const SampleFilter& filter,
                      GroupTable& groups, CandidateSelection& candidates) {
  WalkTotals totals;
  const bool lists_samples = candidates.wanted();
  for (const quarn_package::TileProfile& tile : tiles) {
    totals.sample_count += tile.samples.size();
    const std::uint32_t base = tile_base(tile);
    const bool tile_admitted = filter.admits_tile(tile.physical_tile);
    groups.start_tile();
    const std::span<const quarn_package::CycleSample> samples(tile.samples);
    for (std::size_t index = 0; index < samples.size(); ++index) {
      // The texts and metadata that the group and the filter will read lie
      // in heap blocks of their own, one more memory stream beside the
      // samples: they are fetched a few samples ahead. The group's name only
      // when every sample matches: most samples that a filter tests never
      // reach their group, and fetching their names would only add traffic.
      // A query reads every cache line of the samples, where the floor's
      // counters lie in every other one: the hardware's own prefetching
      // falls behind, so the lines of the step are fetched further ahead.
      if (index + 2 * kFetchAhead < samples.size()) {
        __builtin_prefetch(&samples[index + 2 * kFetchAhead].step.kernel);
      }
      if (index + kFetchAhead < samples.size()) {
        const quarn_package::CycleSample& ahead = samples[index + kFetchAhead];
        if constexpr (kEverySampleOfAdmittedTiles) {
          if (const std::string_view name = groups.name_to_fetch(ahead); !name.empty()) {
            __builtin_prefetch(name.data());
            __builtin_prefetch(name.data() + name.size() - 1);
          }
        } else {
          if (const auto* metadata = filter.metadata_to_fetch(ahead)) __builtin_prefetch(metadata);
        }
      }
      const quarn_package::CycleSample& sample = samples[index];
      const std::uint64_t offset = offset_on_timeline(sample.start_cycle, base);
      const std::uint32_t sample_duration = detail::sample_duration(sample);
      totals.profile_span_cycles =
          std::max(totals.profile_span_cycles, sample_end(offset, sample_duration));
      if (!tile_admitted) continue;
      if (!kEverySampleOfAdmittedTiles && !filter.matches(sample, offset, sample_duration))
        continue;
      const std::uint64_t visit = totals.matched_sample_count++;
      groups.accumulate(tile.physical_tile, sample, offset, sample_duration);
      if (lists_samples && candidates.may_keep(sample_duration)) {
        candidates.offer({.tile = tile.physical_tile,
                          .offset = offset,
                          .duration = sample_duration,
                          .sample = &sample,
                          .visit = visit});
      }
    }
  }
  return totals;
}

// Walks the tiles; a candidate's visit counts from 0 at the first tile.
inline WalkTotals walk(std::span<const quarn_package::TileProfile> tiles,
                       const SampleFilter& filter, GroupTable& groups,
                       CandidateSelection& candidates) {
  return filter.admits_every_sample() ? walk_tiles<true>(tiles, filter, groups, candidates)
                                      : walk_tiles<false>(tiles, filter, groups, candidates);
}

}  // namespace quarn_profile::detail
