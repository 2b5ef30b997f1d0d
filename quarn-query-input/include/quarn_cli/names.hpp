// The one name table of each of the query's enumerations: how the options
// spell a value, how the report data and the JSON field names call it, and
// how a table title or a sentence says it. The command's options, its table
// and `diff` text, the Python package's keywords and the pictures all read
// their names here.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "quarn_cli/choices.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_cli {

struct GroupByName {
  quarn_profile::GroupBy value;
  std::string_view option;  // --group-by, group_by=, and the report data
  std::string_view title;   // the title of the table's name column
};

inline constexpr std::array<GroupByName, 5> group_by_names = {{
    {quarn_profile::GroupBy::Kind, "kind", "kind"},
    {quarn_profile::GroupBy::Kernel, "kernel", "kernel"},
    {quarn_profile::GroupBy::Operation, "operation", "operation"},
    {quarn_profile::GroupBy::Phase, "phase", "phase/epoch"},
    {quarn_profile::GroupBy::Tile, "tile", "tile"},
}};

struct SortByName {
  quarn_profile::SortBy value;
  std::string_view option;  // --sort-by, sort_by=
  std::string_view field;   // the group's field it orders by, in the report data
  std::string_view words;   // in a sentence: "grew by 12% in phase cycles"
};

inline constexpr std::array<SortByName, 5> sort_by_names = {{
    {quarn_profile::SortBy::PhaseCycles, "phase-cycles", "phase_cycles", "phase cycles"},
    {quarn_profile::SortBy::WorkCycles, "work-cycles", "work_cycles", "work cycles"},
    {quarn_profile::SortBy::MaximumCycles, "maximum-cycles", "maximum_cycles", "maximum cycles"},
    {quarn_profile::SortBy::Samples, "samples", "sample_count", "samples"},
    {quarn_profile::SortBy::Name, "name", "name", "name"},
}};

struct StepKindName {
  quarn_profile::StepKind value;
  std::string_view option;  // --kind, kind=, and in a sentence
};

inline constexpr std::array<StepKindName, 2> step_kind_names = {{
    {quarn_profile::StepKind::Exchange, "exchange"},
    {quarn_profile::StepKind::Compute, "compute"},
}};

// The row of `value` in `table`; every value has one.
template <typename Entry, std::size_t size>
constexpr const Entry& names_of(const std::array<Entry, size>& table,
                                decltype(Entry::value) value) {
  for (const Entry& entry : table) {
    if (entry.value == value) return entry;
  }
  return table.front();
}

}  // namespace quarn_cli
