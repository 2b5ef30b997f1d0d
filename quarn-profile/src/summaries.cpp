/*
 * Turns accumulated sample groups into the rows of a query's answer. Both forms of summarize pass
 * through figures_of, which reads the totals without changing them, while the distinct tiles are
 * counted beforehand because that count reorders its list. summarize_all drains a whole group list
 * this way. assemble_report then sorts and cuts the rows through order_and_limit, whose order
 * comes from compare_groups, and moves them into the report with the counts.
 */
#include "summaries.hpp"

#include <algorithm>

namespace quarn_profile {

// The values must already be in ascending order, since the result is picked by position alone.
std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage) {
  if (sorted.empty()) return 0;
  // Beyond 100 the index would leave the list; read such a percentage as 100.
  const std::uint64_t capped = std::min<std::uint64_t>(percentage, 100);
  // The division rounds the index down and nothing is interpolated: with 5 values and percentage
  // 95, 4 * 95 / 100 gives index 3, the fourth value. The early return for an empty list keeps
  // size() - 1 from wrapping.
  return sorted[(sorted.size() - 1) * capped / 100];
}

namespace {

// A row's percentile `thousandths`; 0 when it lacks it.
std::uint32_t percentile_of(const GroupSummary& row, std::uint32_t thousandths) {
  for (const PercentileCycles& entry : row.percentiles) {
    if (entry.thousandths == thousandths) return entry.cycles;
  }
  return 0;
}

// Larger first for ratios, which are never NaN.
std::strong_ordering larger_first(double left, double right) {
  // Comparing doubles with <=> yields a partial ordering, which does not convert to the strong one
  // needed here, so the cases are spelled out.
  if (left > right) return std::strong_ordering::less;
  if (left < right) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace

// A result of less means that left is listed before right.
std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right, std::uint32_t percentile) {
  // Larger first: compare right with left.
  std::strong_ordering primary = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::Tiles:
      primary = right.tile_count <=> left.tile_count;
      break;
    case SortBy::Phases:
      primary = right.phase_count <=> left.phase_count;
      break;
    case SortBy::PhaseMs:
      primary = larger_first(left.phase_ms, right.phase_ms);
      break;
    case SortBy::ActiveTiles:
      primary = larger_first(left.average_active_tiles, right.average_active_tiles);
      break;
    case SortBy::Mean:
      primary = larger_first(left.mean_cycles, right.mean_cycles);
      break;
    case SortBy::P50:
      primary = right.p50_cycles <=> left.p50_cycles;
      break;
    case SortBy::P95:
      primary = right.p95_cycles <=> left.p95_cycles;
      break;
    // Larger first holds for offsets too, so the group that starts latest leads.
    case SortBy::First:
      primary = right.first_offset <=> left.first_offset;
      break;
    case SortBy::Last:
      primary = right.last_offset <=> left.last_offset;
      break;
    // If the rows were summarized without this percentile, both sides read 0 and the names alone
    // decide.
    case SortBy::Percentile:
      primary = percentile_of(right, percentile) <=> percentile_of(left, percentile);
      break;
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
    // The key stays equal here, which hands the decision to the name comparison below.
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

// Sorts the caller's list in place and leaves its tail unspecified, as std::unique shifts values
// without shrinking the vector. For {3, 1, 3} the sorted list is {1, 3, 3} and the result 2.
std::uint64_t distinct_count(std::vector<std::uint32_t>& values) {
  std::sort(values.begin(), values.end());
  return static_cast<std::uint64_t>(std::unique(values.begin(), values.end()) - values.begin());
}

// The zero case keeps NaN out of the rows, which larger_first depends on.
double ratio(std::uint64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The row's figures; the caller fills in the name and the dimensions.
GroupSummary figures_of(const Accumulator& accumulator, std::uint64_t tile_count,
                        std::uint64_t clock_hz, AskedFigures asked) {
  const std::uint64_t sample_count = accumulator.durations.size();
  const std::uint64_t phase_cycles = accumulator.phases.sum();
  const DurationRanks ranks = duration_ranks(accumulator.durations, accumulator.maximum);
  std::vector<PercentileCycles> percentiles;
  if (!asked.percentiles.empty()) {
    // The values are paired with the asked percentiles by index, so they must come back in the
    // order asked.
    const std::vector<std::uint32_t> values =
        durations_at_percentiles(accumulator.durations, accumulator.maximum, asked.percentiles);
    percentiles.reserve(values.size());
    for (std::size_t index = 0; index < values.size(); ++index) {
      percentiles.push_back({.thousandths = asked.percentiles[index], .cycles = values[index]});
    }
  }
  std::vector<HistogramBucket> histogram;
  if (asked.histogram) {
    const DurationBuckets buckets = duration_buckets(accumulator.durations);
    for (std::size_t bucket = 0; bucket < buckets.size(); ++bucket) {
      if (buckets[bucket] == 0) continue;
      // Bucket 0 starts at 0 and bucket b at 2^(b-1), so bucket 4 starts at 8. Empty buckets are
      // left out, so a reader must go by lower and not by position.
      histogram.push_back(
          {.lower = bucket == 0 ? 0U : std::uint32_t{1} << (bucket - 1), .count = buckets[bucket]});
    }
  }
  // With 600 work cycles, 200 phase cycles and 4 samples, the average of active tiles is 3.0 and
  // the mean is 150.0.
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
      .percentiles = std::move(percentiles),
      .histogram = std::move(histogram),
  };
}

}  // namespace

GroupSummary summarize(std::string name, Accumulator&& accumulator, std::uint64_t clock_hz,
                       AskedFigures asked) {
  GroupSummary summary =
      figures_of(accumulator, distinct_count(accumulator.tiles), clock_hz, asked);
  summary.name = std::move(name);
  // The dimensions are moved out before the accumulator is reset below, which would otherwise
  // discard them.
  summary.dimensions = std::move(accumulator.dimensions);
  accumulator = Accumulator{};  // release the durations, tiles and phases now
  return summary;
}

GroupSummary summarize(const Group& group, std::uint64_t clock_hz, AskedFigures asked) {
  // Counting sorts the list, so a copy is used to leave the group untouched.
  std::vector<std::uint32_t> tiles = group.totals.tiles;
  GroupSummary summary = figures_of(group.totals, distinct_count(tiles), clock_hz, asked);
  summary.name = group.name;
  summary.dimensions = group.totals.dimensions;
  return summary;
}

std::vector<GroupSummary> summarize_all(GroupList&& groups, std::uint64_t clock_hz,
                                        AskedFigures asked) {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  // Each group is released as soon as it is summarised.
  while (!groups.empty()) {
    // This reference dies with pop_front, so the summary has to be stored first.
    Group& group = groups.front();
    summaries.push_back(summarize(std::move(group.name), std::move(group.totals), clock_hz, asked));
    groups.pop_front();
  }
  return summaries;
}

void order_and_limit(std::vector<GroupSummary>& summaries, SortBy sort_by,
                     std::optional<std::uint64_t> limit) {
  // The other query fields keep their defaults, including the direction and the percentile sorted
  // by.
  order_and_limit(summaries, Query{.sort_by = sort_by, .limit = limit});
}

void order_and_limit(std::vector<GroupSummary>& summaries, const Query& query) {
  const SortBy sort_by = query.sort_by;
  const std::uint32_t percentile = query.sort_percentile;
  const bool reverse = query.reverse;
  const std::optional<std::uint64_t> limit = query.limit;
  // Reversing flips the tie-break as well, so equal keys then run from the last name to the first.
  // Equal rows give false in both directions, as the sort algorithms require.
  const auto goes_first = [=](const GroupSummary& left, const GroupSummary& right) {
    const std::strong_ordering order = compare_groups(sort_by, left, right, percentile);
    return reverse ? order > 0 : order < 0;
  };
  // Names are unique, so the order is total: any sort gives the one result a
  // stable sort gives, and a partial sort suffices for the rows kept.
  if (limit && *limit < summaries.size()) {
    // A limit of 0 makes kept the beginning, and every row is erased. A limit equal to the row
    // count takes the full sort instead.
    const auto kept = summaries.begin() + static_cast<std::ptrdiff_t>(*limit);
    std::partial_sort(summaries.begin(), kept, summaries.end(), goes_first);
    summaries.erase(kept, summaries.end());
  } else {
    std::sort(summaries.begin(), summaries.end(), goes_first);
  }
}

QueryReport assemble_report(const Query& query, std::uint64_t clock_hz, const ProfileCounts& counts,
                            std::vector<GroupSummary>&& summaries,
                            std::vector<SampleRecord>&& listed) {
  // The rows must be sorted and cut before they are moved into the report. The counts come from
  // the caller, so the limit does not lower them.
  order_and_limit(summaries, query);
  return QueryReport{
      .clock_hz = clock_hz,
      .tile_count = counts.tile_count,
      .sample_count = counts.sample_count,
      .matched_sample_count = counts.matched_sample_count,
      .profile_span_cycles = counts.profile_span_cycles,
      .profile_span_ms = cycles_to_ms(counts.profile_span_cycles, clock_hz),
      .at_offset = query.at_offset,
      .window_from = query.window_from,
      .window_to = query.window_to,
      .groups = std::move(summaries),
      .samples = std::move(listed),
  };
}

}  // namespace quarn_profile::detail
