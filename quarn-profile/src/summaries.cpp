#include "summaries.hpp"

#include <algorithm>

namespace quarn_profile {

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage) {
  if (sorted.empty()) return 0;
  // Beyond 100 the index would leave the list; read such a percentage as 100.
  const std::uint64_t capped = std::min<std::uint64_t>(percentage, 100);
  return sorted[(sorted.size() - 1) * capped / 100];
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) {
  // Larger first: compare right with left.
  std::strong_ordering primary = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      primary = right.phase_cycles <=> left.phase_cycles;
      break;
    case SortBy::WorkCycles:
      primary = right.work_cycles <=> left.work_cycles;
      break;
    case SortBy::MaximumCycles:
      primary = right.maximum_cycles <=> left.maximum_cycles;
      break;
    case SortBy::Samples:
      primary = right.sample_count <=> left.sample_count;
      break;
    case SortBy::Name:
      break;
  }
  if (primary != 0) return primary;
  // std::string compares bytes as unsigned char, a proper prefix first.
  return left.name.compare(right.name) <=> 0;
}

}  // namespace quarn_profile

namespace quarn_profile::detail {

namespace {

std::uint64_t distinct_count(std::vector<std::uint32_t>& values) {
  std::sort(values.begin(), values.end());
  return static_cast<std::uint64_t>(std::unique(values.begin(), values.end()) - values.begin());
}

double ratio(std::uint64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The row's figures; the caller fills in the name and the dimensions.
GroupSummary figures_of(const Accumulator& accumulator, std::uint64_t tile_count,
                        std::uint64_t clock_hz) {
  const std::uint64_t sample_count = accumulator.durations.size();
  const std::uint64_t phase_cycles = accumulator.phases.sum();
  const DurationRanks ranks = duration_ranks(accumulator.durations, accumulator.maximum);
  return GroupSummary{
      .sample_count = sample_count,
      .tile_count = tile_count,
      .phase_count = accumulator.phases.size(),
      .phase_cycles = phase_cycles,
      .phase_ms = cycles_to_ms(phase_cycles, clock_hz),
      .work_cycles = accumulator.work_cycles,
      .average_active_tiles = ratio(accumulator.work_cycles, phase_cycles),
      .mean_cycles = ratio(accumulator.work_cycles, sample_count),
      .p50_cycles = ranks.p50,
      .p95_cycles = ranks.p95,
      .maximum_cycles = accumulator.maximum,
      .first_offset = accumulator.first_offset,
      .last_offset = accumulator.last_offset,
  };
}

}  // namespace

GroupSummary summarize(std::string name, Accumulator&& accumulator, std::uint64_t clock_hz) {
  GroupSummary summary = figures_of(accumulator, distinct_count(accumulator.tiles), clock_hz);
  summary.name = std::move(name);
  summary.dimensions = std::move(accumulator.dimensions);
  accumulator = Accumulator{};  // release the durations, tiles and phases now
  return summary;
}

GroupSummary summarize(const Group& group, std::uint64_t clock_hz) {
  std::vector<std::uint32_t> tiles = group.totals.tiles;
  GroupSummary summary = figures_of(group.totals, distinct_count(tiles), clock_hz);
  summary.name = group.name;
  summary.dimensions = group.totals.dimensions;
  return summary;
}

std::vector<GroupSummary> summarize_all(GroupList&& groups, std::uint64_t clock_hz) {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  // Each group is released as soon as it is summarised.
  while (!groups.empty()) {
    Group& group = groups.front();
    summaries.push_back(summarize(std::move(group.name), std::move(group.totals), clock_hz));
    groups.pop_front();
  }
  return summaries;
}

void order_and_limit(std::vector<GroupSummary>& summaries, SortBy sort_by,
                     std::optional<std::uint64_t> limit) {
  const auto goes_first = [sort_by](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(sort_by, left, right) < 0;
  };
  // Names are unique, so the order is total: any sort gives the one result a
  // stable sort gives, and a partial sort suffices for the rows kept.
  if (limit && *limit < summaries.size()) {
    const auto kept = summaries.begin() + static_cast<std::ptrdiff_t>(*limit);
    std::partial_sort(summaries.begin(), kept, summaries.end(), goes_first);
    summaries.erase(kept, summaries.end());
  } else {
    std::sort(summaries.begin(), summaries.end(), goes_first);
  }
}

}  // namespace quarn_profile::detail
