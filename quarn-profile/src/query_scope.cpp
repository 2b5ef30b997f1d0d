#include "quarn_profile/query_scope.hpp"

#include <algorithm>

#include "sample_filter.hpp"

namespace quarn_profile {

struct QueryScope::State {
  explicit State(const Query& query) : question(query), filter(question) {}

  Query question;  // the filter refers into it
  detail::SampleFilter filter;
};

QueryScope::QueryScope(const Query& query) : state_(std::make_unique<State>(query)) {}

QueryScope::~QueryScope() = default;

bool QueryScope::restricts_tiles() const {
  return !state_->question.tiles.empty() || !state_->question.tile_ranges.empty();
}

bool QueryScope::admits_tile(std::uint32_t physical_tile) const {
  return state_->filter.admits_tile(physical_tile);
}

bool QueryScope::restricts_kernel() const {
  return state_->filter.kernel().has_value();
}

bool QueryScope::admits_kernel(std::string_view kernel) const {
  const std::optional<std::string_view>& wanted = state_->filter.kernel();
  return !wanted || kernel == *wanted;
}

bool QueryScope::restricts_operation() const {
  return state_->filter.operation().has_value();
}

bool QueryScope::admits_operation(std::string_view operation) const {
  const std::optional<std::string_view>& part = state_->filter.operation();
  return !part || operation.find(*part) != std::string_view::npos;
}

// Returns the numbers the ranges hold as disjoint ranges in ascending order,
// with a gap of at least one number between neighbours. Empty (reversed)
// ranges hold nothing and are dropped, so the result may be empty.
std::vector<NumberRange> disjoint_ranges(std::vector<NumberRange> ranges) {
  std::erase_if(ranges, [](const NumberRange& range) { return range.last < range.first; });
  std::sort(ranges.begin(), ranges.end(), [](const NumberRange& left, const NumberRange& right) {
    return left.first < right.first;
  });
  std::vector<NumberRange> joined;
  for (const NumberRange& range : ranges) {
    // Widened to 64 bits, so that a range ending at 2^32 - 1 has a successor.
    if (!joined.empty() && std::uint64_t{range.first} <= std::uint64_t{joined.back().last} + 1) {
      joined.back().last = std::max(joined.back().last, range.last);
    } else {
      joined.push_back(range);
    }
  }
  return joined;
}

}  // namespace quarn_profile
