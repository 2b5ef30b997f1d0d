// The sample test, written as the rules read: each filter in turn, the first
// one that fails decides. The walk in query.cpp uses SampleFilter, a prepared
// form of the same test.
#include <algorithm>

#include "quarn_profile/query_rules.hpp"
#include "quarn_profile/query_types.hpp"
#include "timeline.hpp"

namespace quarn_profile {

// Two outcomes only: a step of any kind other than Compute counts as Exchange, so a query for
// Exchange takes it in too.
StepKind kind_of(const quarn_package::CycleSample& sample) {
  return sample.step.kind == quarn_package::ProfileStepKind::Compute ? StepKind::Compute
                                                                     : StepKind::Exchange;
}

// Named from the step's own kind, not from the two-way result of kind_of.
std::string_view kind_name(const quarn_package::CycleSample& sample) {
  return quarn_package::step_kind_name(sample.step.kind);
}

namespace detail {

// With offset 10 and duration 5, the instants 10 to 14 pass and 15 does not.
bool runs_at(std::uint64_t at, std::uint64_t offset, std::uint32_t sample_duration) {
  // The window is [offset, offset + duration); the end saturates rather than wraps.
  return at >= offset && at < saturated_end(offset, sample_duration);
}

// One matching entry is enough; a filter without a value asks only that the name be present.
bool satisfies(const MetadataFilter& filter,
               const std::vector<quarn_package::ProfileMetadata>& metadata) {
  return std::any_of(metadata.begin(), metadata.end(), [&](const auto& entry) {
    return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
  });
}

}  // namespace detail

// Tests whether the sample overlaps [from, to), either bound being optional. For the window 100 to
// 200, a sample at 90 lasting 10 cycles ends at 100 and is out, one lasting 11 is in, and one
// starting at 200 is out.
bool in_window(std::optional<std::uint64_t> from, std::optional<std::uint64_t> to,
               std::uint64_t offset, std::uint32_t sample_duration) {
  if (to && offset >= *to) return false;
  if (!from) return true;
  // Without this, a window from 50 to 50 would admit a sample at 40 lasting 20 cycles, which
  // passes both other tests.
  if (to && *from >= *to) return false;  // an empty window
  // A sample of no duration ends where it starts, so the overlap test would drop one lying exactly
  // on the window's start.
  return sample_duration == 0 ? offset >= *from
                              : detail::saturated_end(offset, sample_duration) > *from;
}

namespace {

// Both ends are inclusive, so a range whose last is below its first holds no number.
bool in_some_range(const std::vector<NumberRange>& ranges, std::uint32_t number) {
  return std::any_of(ranges.begin(), ranges.end(), [number](const NumberRange& range) {
    return range.first <= number && number <= range.last;
  });
}

}  // namespace

bool matches_query(const Query& query, std::uint32_t tile, const quarn_package::CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) {
  const quarn_package::ProfileStep& step = sample.step;
  if (query.kind && *query.kind != kind_of(sample)) return false;
  if (query.kernel && step.kernel != *query.kernel) return false;
  if (query.operation_contains &&
      step.operation.find(*query.operation_contains) == std::string::npos) {
    return false;
  }
  // An empty set restricts nothing. Set and ranges must both admit the tile: the set {3} with the
  // range 5 to 9 admits none.
  if (!query.tiles.empty() && !query.tiles.contains(tile)) return false;
  if (!query.tile_ranges.empty() && !in_some_range(query.tile_ranges, tile)) return false;
  if (!query.phases.empty() && !query.phases.contains(step.phase)) return false;
  if (!query.phase_ranges.empty() && !in_some_range(query.phase_ranges, step.phase)) {
    return false;
  }
  if (query.at_offset && !detail::runs_at(*query.at_offset, offset, sample_duration)) return false;
  if ((query.window_from || query.window_to) &&
      !in_window(query.window_from, query.window_to, offset, sample_duration)) {
    return false;
  }
  // Every metadata filter must be met, though different entries of the step may meet them.
  for (const MetadataFilter& filter : query.metadata) {
    if (!detail::satisfies(filter, step.metadata)) return false;
  }
  return true;
}

}  // namespace quarn_profile
