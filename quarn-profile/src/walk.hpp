// The walk: every sample of a run of tiles, in order, placed on its tile's
// timeline, tested, and when it matches folded into its group and offered to
// the listing. Both query and PartialQuery::add walk with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "column_filter.hpp"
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
      std::uint64_t offset = offset_on_timeline(sample.start_cycle, base);
      std::uint32_t sample_duration = detail::sample_duration(sample);
      totals.profile_span_cycles =
          std::max(totals.profile_span_cycles, sample_end(offset, sample_duration));
      if (!tile_admitted) continue;
      if constexpr (!kEverySampleOfAdmittedTiles) {
        if (!filter.matches(sample, offset, sample_duration)) continue;
        // Past the span and the test, a clipped sample counts only its part
        // inside the window.
        if (filter.clips()) filter.clip(offset, sample_duration);
      }
      const std::uint64_t visit = totals.matched_sample_count++;
      groups.accumulate(tile.physical_tile, sample, offset, sample_duration);
      if (lists_samples && candidates.may_keep(sample_duration)) {
        candidates.offer({.physical_tile = tile.physical_tile,
                          .offset = offset,
                          .duration = sample_duration,
                          .sample = reinterpret_cast<std::uintptr_t>(&sample),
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

// The same walk over a profile's columns: the counter readings are read from
// their own columns, the texts by number (ColumnFilter, GroupTable by text
// number), and a candidate names its sample by its row among all samples.
template <bool kEverySampleOfAdmittedTiles>
WalkTotals walk_column_tiles(const quarn_package::ProfileColumns& columns,
                             const ColumnFilter& filter, GroupTable& groups,
                             CandidateSelection& candidates) {
  WalkTotals totals;
  const bool lists_samples = candidates.wanted();
  groups.start_columns(columns);
  std::size_t first_row = 0;  // of the tile in hand among all samples
  for (std::size_t position = 0; position < columns.tile_count(); ++position) {
    const quarn_package::TileColumns tile = columns.tile(position);
    const std::size_t size = tile.size();
    const std::size_t tile_row = first_row;
    first_row += size;
    totals.sample_count += size;
    if (size == 0) continue;
    const std::uint32_t base = tile.start_cycle[0];
    const std::uint32_t* starts = tile.start_cycle.data();
    const std::uint32_t* ends = tile.end_cycle.data();
    // The span first, in a pass over the two counter columns alone that the
    // compiler vectorises; the matching pass then reads them again from cache.
    std::uint64_t span = 0;
    for (std::size_t row = 0; row < size; ++row) {
      span = std::max(span, offset_on_timeline(starts[row], base) +
                                static_cast<std::uint32_t>(ends[row] - starts[row]));
    }
    totals.profile_span_cycles = std::max(totals.profile_span_cycles, span);
    if (!filter.admits_tile(tile.physical_tile)) continue;
    groups.start_tile();
    for (std::size_t row = 0; row < size; ++row) {
      std::uint64_t offset = offset_on_timeline(starts[row], base);
      auto sample_duration = static_cast<std::uint32_t>(ends[row] - starts[row]);
      if constexpr (!kEverySampleOfAdmittedTiles) {
        if (!filter.matches(tile, row, offset, sample_duration)) continue;
        if (filter.clips()) filter.clip(offset, sample_duration);
      }
      const std::uint64_t visit = totals.matched_sample_count++;
      groups.accumulate(tile.physical_tile, ColumnSample{&columns, &tile, row}, offset,
                        sample_duration);
      if (lists_samples && candidates.may_keep(sample_duration)) {
        candidates.offer({.physical_tile = tile.physical_tile,
                          .offset = offset,
                          .duration = sample_duration,
                          .sample = tile_row + row,
                          .visit = visit});
      }
    }
  }
  return totals;
}

// Walks the columns; a candidate's visit counts from 0 at the first tile.
inline WalkTotals walk(const quarn_package::ProfileColumns& columns, const SampleFilter& filter,
                       GroupTable& groups, CandidateSelection& candidates) {
  const ColumnFilter column_filter(filter, columns);
  return column_filter.admits_every_sample()
             ? walk_column_tiles<true>(columns, column_filter, groups, candidates)
             : walk_column_tiles<false>(columns, column_filter, groups, candidates);
}

}  // namespace quarn_profile::detail
