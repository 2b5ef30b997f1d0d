// Parsing of the numbers and number lists that options take, with messages
// that name the option, quote the value and say what was expected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_query_input {

// An inclusive range of numbers; a single number is a range of one. The
// engine's own, so that parsed lists go into a query as they are.
using NumberRange = quarn_profile::NumberRange;

// Parses a whole decimal number no larger than `maximum`. Throws UsageError
// naming `option` for anything else (signs, spaces, fractions, overflow).
std::uint64_t parse_count(std::string_view option, std::string_view text, std::uint64_t maximum);

// Parses a list such as "0-63,128" into ranges. Throws UsageError for an empty
// item, a non-number, a number above 2^32 - 1 or a range written backwards.
std::vector<NumberRange> parse_number_list(std::string_view option, std::string_view text);

}  // namespace quarn_query_input
