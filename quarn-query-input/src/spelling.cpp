/*
 * Suggests the known word closest to a mistyped one, or nothing when none is close enough.
 * nearest_spelling measures each candidate with edits_between and keeps the best one within the
 * limits.
 */
#include "quarn_query_input/spelling.hpp"

#include <algorithm>

namespace quarn_query_input {
namespace {

constexpr std::size_t most_edits = 2;

// Edit distance with swaps of neighbouring letters (optimal string alignment).
std::size_t edits_between(std::string_view left, std::string_view right) {
  const std::size_t columns = right.size() + 1;
  // Three rows of the table: two back, one back and the current one.
  std::vector<std::size_t> before(columns);
  std::vector<std::size_t> previous(columns);
  std::vector<std::size_t> current(columns);
  // Turning no letters into the first j letters takes j insertions.
  for (std::size_t j = 0; j < columns; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t replace = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      // Counts a swap of neighbours as one edit: "kidn" is 1 away from "kind", not 2.
      if (i > 1 && j > 1 && left[i - 1] == right[j - 2] && left[i - 2] == right[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Rotates the three rows without copying; the oldest becomes the next one to overwrite. The
    // finished row thus ends up in previous.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[right.size()];
}

}  // namespace

std::optional<std::string> nearest_spelling(std::string_view typed,
                                            const std::vector<std::string>& candidates) {
  std::optional<std::string> nearest;
  std::size_t fewest = most_edits + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t edits = edits_between(typed, candidate);
    const std::size_t longer = std::max(typed.size(), candidate.size());
    // An exact match needs no suggestion, even if an earlier candidate was close.
    if (edits == 0) return std::nullopt;
    // On a tie the earlier candidate stays. One edit needs a longer word of at least 3 letters,
    // and two edits need 6, so short words don't draw far-fetched suggestions.
    if (edits >= fewest || edits * 3 > longer) continue;
    nearest = candidate;
    fewest = edits;
  }
  return nearest;
}

}  // namespace quarn_query_input
