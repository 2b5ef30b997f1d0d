// The tile and phase ranges of a query, brought to one form: sorted by their
// first number, overlapping and adjacent ranges joined, empty ones dropped.
// A number is then looked up by binary search, and a partial's encoding has
// one spelling for every set of ranges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "quarn_profile/query_scope.hpp"
#include "quarn_profile/query_types.hpp"

namespace quarn_profile::detail {

// The ranges as disjoint ranges in ascending order (quarn_profile/query_scope.hpp).
using quarn_profile::disjoint_ranges;

// The one spelling of a query's ranges: the disjoint ranges, or, when ranges
// were given but every one is empty, the single empty range {1, 0}, which
// keeps the filter (an empty list would restrict nothing) and admits nothing.
inline std::vector<NumberRange> canonical_ranges(const std::vector<NumberRange>& ranges) {
  std::vector<NumberRange> disjoint = disjoint_ranges(ranges);
  if (disjoint.empty() && !ranges.empty()) disjoint.push_back({.first = 1, .last = 0});
  return disjoint;
}

// The query with its tile and phase ranges in their one spelling: the form a
// partial keeps, so that partials of one question merge however its ranges
// were written, and encodes.
inline Query with_canonical_ranges(Query query) {
  query.tile_ranges = canonical_ranges(query.tile_ranges);
  query.phase_ranges = canonical_ranges(query.phase_ranges);
  return query;
}

// True when the ranges are in their one spelling, as canonical_ranges gives it.
inline bool is_canonical(const std::vector<NumberRange>& ranges) {
  if (ranges.size() == 1 && ranges.front() == NumberRange{.first = 1, .last = 0}) return true;
  for (std::size_t index = 0; index < ranges.size(); ++index) {
    if (ranges[index].last < ranges[index].first) return false;
    if (index > 0 &&
        std::uint64_t{ranges[index].first} <= std::uint64_t{ranges[index - 1].last} + 1)
      return false;
  }
  return true;
}

// A query's list of ranges, prepared for lookups in logarithmic time.
class RangeFilter {
 public:
  explicit RangeFilter(const std::vector<NumberRange>& ranges)
      : restricts_(!ranges.empty()), ranges_(disjoint_ranges(ranges)) {}

  // True when ranges were given, so that a number must lie in one of them.
  bool restricts() const { return restricts_; }

  // True when no ranges were given or the number lies in one of them.
  bool admits(std::uint32_t number) const {
    if (!restricts_) return true;
    // The last range that starts at or before the number is the only candidate.
    const auto after = std::upper_bound(
        ranges_.begin(), ranges_.end(), number,
        [](std::uint32_t value, const NumberRange& range) { return value < range.first; });
    return after != ranges_.begin() && number <= std::prev(after)->last;
  }

  // The disjoint ranges in ascending order; empty when none was given or all are empty.
  const std::vector<NumberRange>& ranges() const { return ranges_; }

 private:
  bool restricts_;
  std::vector<NumberRange> ranges_;
};

}  // namespace quarn_profile::detail
