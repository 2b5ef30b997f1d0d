// The threshold that `diff --fail-above` takes: a percentage such as 5 or
// 2.5, read exactly, without floating point.
#pragma once

#include <string>
#include <string_view>

#include "quarn_compare/comparison.hpp"

namespace quarn_cli {

// Parses a decimal number of percent with at most six decimals, optionally
// followed by '%': "5", "2.5", "0.001%". Throws UsageError naming `option`
// for anything else, for more decimals and for a value beyond 2^64 - 1
// millionths.
quarn_compare::Percentage parse_percentage(std::string_view option, std::string_view text);

// Writes the percentage back as a number without trailing zeros: "2.5".
std::string format_percentage(quarn_compare::Percentage percentage);

}  // namespace quarn_cli
