#include "lanes.hpp"

#include <algorithm>
#include <vector>

namespace quarn_pictures::detail {

std::uint32_t assign_lanes(std::span<PlacedSample> samples) {
  std::sort(samples.begin(), samples.end(), [](const PlacedSample& a, const PlacedSample& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.index < b.index;
  });
  // Per lane, the ends of the samples still open at the current start, the
  // innermost last. Nesting keeps each stack's ends non-increasing upwards.
  std::vector<std::vector<std::uint64_t>> open_ends;
  for (PlacedSample& sample : samples) {
    std::uint32_t lane = 0;
    for (; lane < open_ends.size(); ++lane) {
      std::vector<std::uint64_t>& stack = open_ends[lane];
      while (!stack.empty() && stack.back() <= sample.start) stack.pop_back();
      if (stack.empty() || stack.back() >= sample.end) break;
    }
    if (lane == open_ends.size()) open_ends.emplace_back();
    open_ends[lane].push_back(sample.end);
    sample.lane = lane;
  }
  return static_cast<std::uint32_t>(open_ends.size());
}

}  // namespace quarn_pictures::detail
