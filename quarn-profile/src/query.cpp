// query: the driver. One walk over every sample, in report order: place it on
// its tile's timeline, test it, and fold a matching one into its group and the
// listing; then summarise, order and cut. Records are walked as columns, a few
// tiles at a time; their listed samples are copied from the records. The
// profile is in memory, so the groups list their durations rather than count
// them: a few bytes a sample more, and much faster.
#include "quarn_profile/query.hpp"

#include <algorithm>

#include "grouping.hpp"
#include "listing.hpp"
#include "sample_filter.hpp"
#include "summaries.hpp"
#include "walk.hpp"
#include "working_memory.hpp"

namespace quarn_profile {

namespace {

// Summarises the walk's groups and assembles the answer.
QueryReport answer(const Query& query, std::uint64_t clock_hz, std::uint64_t tile_count,
                   const detail::WalkTotals& totals, detail::GroupTable& groups,
                   std::vector<SampleRecord>&& listed) {
  return detail::assemble_report(
      query, clock_hz,
      {.tile_count = tile_count,
       .sample_count = totals.sample_count,
       .matched_sample_count = totals.matched_sample_count,
       .profile_span_cycles = totals.profile_span_cycles},
      detail::summarize_all(groups.release(), clock_hz, detail::asked_figures(query)),
      std::move(listed));
}

}  // namespace

QueryReport query(const quarn_package::ProfileReport& report, const Query& query) {
  const detail::SampleFilter filter(query);
  detail::WorkingMemory
      memory;  // declared first: the groups and the listing keep their buffers in it
  detail::GroupTable groups(query.group_by, memory, query.group_metadata,
                            detail::DurationHolding::ListAlways);
  detail::CandidateSelection candidates(query.sample_limit, &memory);
  const detail::WalkTotals totals = detail::walk(
      report.tiles, filter, detail::text_needs(filter, query.group_by), groups, candidates);
  return answer(query, report.clock_hz, report.tiles.size(), totals, groups,
                detail::sample_records(candidates.ranked()));
}

QueryReport query(const quarn_package::ProfileColumns& columns, const Query& query) {
  const detail::SampleFilter filter(query);
  detail::WorkingMemory memory;
  detail::GroupTable groups(query.group_by, memory, query.group_metadata,
                            detail::DurationHolding::ListAlways);
  detail::CandidateSelection candidates(query.sample_limit, &memory);
  const detail::WalkTotals totals = detail::walk(columns, filter, groups, candidates);
  return answer(query, columns.clock_hz(), columns.tile_count(), totals, groups,
                detail::sample_records(candidates.ranked(), columns));
}

}  // namespace quarn_profile
