// Group summaries: each Accumulator becomes one GroupSummary row; the rows are
// then ordered by compare_groups and cut to the query's limit, and the answer
// is assembled around them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "grouping.hpp"

namespace quarn_profile::detail {

// The figures a query asks for beyond the default ones.
struct AskedFigures {
  std::span<const std::uint32_t> percentiles;  // in thousandths, in the order asked
  bool histogram = false;
};

inline AskedFigures asked_figures(const Query& query) {
  return {.percentiles = query.percentiles, .histogram = query.histogram};
}

// The summary step: consumes one group's name and accumulator.
GroupSummary summarize(std::string name, Accumulator&& accumulator, std::uint64_t clock_hz,
                       AskedFigures asked = {});

// The summary step for a group that stays as it is.
GroupSummary summarize(const Group& group, std::uint64_t clock_hz, AskedFigures asked = {});

// Summarizes every group of the list, consuming it.
std::vector<GroupSummary> summarize_all(GroupList&& groups, std::uint64_t clock_hz,
                                        AskedFigures asked = {});

// Sorts the rows under `sort_by` and keeps the first `limit` of them.
void order_and_limit(std::vector<GroupSummary>& summaries, SortBy sort_by,
                     std::optional<std::uint64_t> limit);

// Sorts the rows as the query asks (its order, its percentile, turned round
// when it says so) and keeps the first `limit` of them.
void order_and_limit(std::vector<GroupSummary>& summaries, const Query& query);

// What an answer counts of the tiles walked, beside its groups.
struct ProfileCounts {
  std::uint64_t tile_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t matched_sample_count = 0;
  std::uint64_t profile_span_cycles = 0;
};

// Assembles the answer to `query`: the rows ordered and cut as it asks, the
// listed samples as they are ranked, and the counts and the copied bounds.
QueryReport assemble_report(const Query& query, std::uint64_t clock_hz, const ProfileCounts& counts,
                            std::vector<GroupSummary>&& summaries,
                            std::vector<SampleRecord>&& listed);

}  // namespace quarn_profile::detail
