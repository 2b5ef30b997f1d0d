// The three renderings of a comparison of two answers, as `diff` writes them.
// Each builds the whole text in memory, so that nothing is written unless all
// of it could be produced.
#pragma once

#include <string>
#include <string_view>

#include "quarn_compare/comparison.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_cli {

// Renders the names of both profiles, the totals of both sides with their
// change, then one block of lines per group: the figures of the base side,
// of the new side, their change and the change in percent of the base.
std::string format_diff_table(const quarn_compare::Comparison& comparison,
                              quarn_profile::GroupBy group_by, std::string_view base_name,
                              std::string_view new_name);

// Renders {"base": TOTALS, "new": TOTALS, "groups": [...]}, where TOTALS and
// each side of a group hold exactly the members that `query --format json`
// writes for them, and a missing side is null.
std::string format_diff_json(const quarn_compare::Comparison& comparison);

// Renders one line per group with the base and new value of every statistic
// side by side, empty for a missing side.
std::string format_diff_csv(const quarn_compare::Comparison& comparison);

}  // namespace quarn_cli
