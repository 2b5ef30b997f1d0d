// Words for a query, as the report shows them to a reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_pictures::detail {

// Returns the grouping dimension's lower-case name, such as "kernel".
std::string_view group_by_name(quarn_profile::GroupBy group_by);

// Returns the ordering's lower-case name, such as "phase_cycles".
std::string_view sort_by_name(quarn_profile::SortBy sort_by);

// Describes each filter and cut of the query in a short phrase, in the order
// of the query's fields; an unrestricted query has none.
std::vector<std::string> describe_query(const quarn_profile::Query& question);

}  // namespace quarn_pictures::detail
