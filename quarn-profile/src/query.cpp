// query: the driver. One walk over every sample, in report order: place it on
// its tile's timeline, test it, and fold a matching one into its group and the
// listing; then summarise, order and cut.
#include <algorithm>

#include "grouping.hpp"
#include "listing.hpp"
#include "quarn_profile/query.hpp"
#include "sample_filter.hpp"
#include "summaries.hpp"
#include "timeline.hpp"
#include "working_memory.hpp"

namespace quarn_profile {

namespace {

struct WalkTotals {
  std::uint64_t sample_count = 0;
  std::uint64_t profile_span_cycles = 0;
  std::uint64_t matched_sample_count = 0;
};

// The profile span and sample count are taken in the same walk as the
// matching: every sample's end is computed there anyway. A query whose
// filters never look at a sample gets a walk without the per-sample test.
template <bool kEverySampleOfAdmittedTiles>
WalkTotals walk(const quarn_package::ProfileReport& report, const detail::SampleFilter& filter,
                detail::GroupTable& groups, detail::CandidateSelection& candidates) {
  WalkTotals totals;
  const bool lists_samples = candidates.wanted();
  for (const quarn_package::TileProfile& tile : report.tiles) {
    totals.sample_count += tile.samples.size();
    const std::uint32_t base = detail::tile_base(tile);
    const bool tile_admitted = filter.admits_tile(tile.physical_tile);
    groups.start_tile();
    for (const quarn_package::CycleSample& sample : tile.samples) {
      const std::uint64_t offset = detail::offset_on_timeline(sample.start_cycle, base);
      const std::uint32_t sample_duration = detail::sample_duration(sample);
      totals.profile_span_cycles =
          std::max(totals.profile_span_cycles, detail::sample_end(offset, sample_duration));
      if (!tile_admitted) continue;
      if (!kEverySampleOfAdmittedTiles && !filter.matches(sample, offset, sample_duration)) continue;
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

}  // namespace

QueryReport query(const quarn_package::ProfileReport& report, const Query& query) {
  const detail::SampleFilter filter(query);
  detail::WorkingMemory memory;  // declared first: the groups and the listing keep their buffers in it
  detail::GroupTable groups(query.group_by, memory);
  detail::CandidateSelection candidates(query.sample_limit, &memory);
  const WalkTotals totals = filter.admits_every_sample()
                                ? walk<true>(report, filter, groups, candidates)
                                : walk<false>(report, filter, groups, candidates);

  std::vector<GroupSummary> summaries = detail::summarize_all(groups.release(), report.clock_hz);
  detail::order_and_limit(summaries, query.sort_by, query.limit);

  std::vector<SampleRecord> listed = detail::sample_records(candidates.ranked());

  return QueryReport{
      .clock_hz = report.clock_hz,
      .tile_count = report.tiles.size(),
      .sample_count = totals.sample_count,
      .matched_sample_count = totals.matched_sample_count,
      .profile_span_cycles = totals.profile_span_cycles,
      .profile_span_ms = cycles_to_ms(totals.profile_span_cycles, report.clock_hz),
      .at_offset = query.at_offset,
      .groups = std::move(summaries),
      .samples = std::move(listed),
  };
}

}  // namespace quarn_profile
