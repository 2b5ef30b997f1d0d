// Group summaries: each Accumulator becomes one GroupSummary row; the rows are
// then ordered by compare_groups and cut to the query's limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grouping.hpp"

namespace quarn_profile::detail {

// The summary step: consumes one group's name and accumulator.
GroupSummary summarize(std::string name, Accumulator&& accumulator, std::uint64_t clock_hz);

// The summary step for a group that stays as it is.
GroupSummary summarize(const Group& group, std::uint64_t clock_hz);

// Summarizes every group of the list, consuming it.
std::vector<GroupSummary> summarize_all(GroupList&& groups, std::uint64_t clock_hz);

// Sorts the rows under `sort_by` and keeps the first `limit` of them.
void order_and_limit(std::vector<GroupSummary>& summaries, SortBy sort_by,
                     std::optional<std::uint64_t> limit);

}  // namespace quarn_profile::detail
