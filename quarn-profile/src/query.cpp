// query: the driver. One walk over every sample, in report order: place it on
// its tile's timeline, test it, and fold a matching one into its group and the
// listing; then summarise, order and cut.
#include "quarn_profile/query.hpp"

#include <algorithm>

#include "grouping.hpp"
#include "listing.hpp"
#include "sample_filter.hpp"
#include "summaries.hpp"
#include "walk.hpp"
#include "working_memory.hpp"

namespace quarn_profile {

QueryReport query(const quarn_package::ProfileReport& report, const Query& query) {
  const detail::SampleFilter filter(query);
  detail::WorkingMemory
      memory;  // declared first: the groups and the listing keep their buffers in it
  detail::GroupTable groups(query.group_by, memory);
  detail::CandidateSelection candidates(query.sample_limit, &memory);
  const detail::WalkTotals totals = detail::walk(report.tiles, filter, groups, candidates);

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
