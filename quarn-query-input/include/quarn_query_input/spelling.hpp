// The nearest spelling of a mistyped word, for messages that suggest one:
// "did you mean 'query'?".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_query_input {

// Returns the candidate that `typed` most likely misspells: the one fewest
// edits away (a letter added, removed or replaced, or two neighbouring
// letters swapped), when that is at most two edits and at most a third of
// the longer word's letters, so that an unrelated word gets no suggestion.
// Ties go to the earlier candidate. An exact match is no misspelling.
std::optional<std::string> nearest_spelling(std::string_view typed,
                                            const std::vector<std::string>& candidates);

}  // namespace quarn_query_input
