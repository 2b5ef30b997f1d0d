// The one name table of each of the query's enumerations: how the options
// spell a value, how the report data and the JSON field names call it, and
// how a table title or a sentence says it. The command's options, its table
// and `diff` text, the Python package's keywords and the pictures all read
// their names here.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "quarn_profile/query.hpp"

namespace quarn_answers {

struct GroupByName {
  quarn_profile::GroupBy value;
  std::string_view option;  // --group-by, group_by=, and the report data
  std::string_view title;   // the title of the table's name column
};

// meta:NAME is written with the metadata name after the colon
// (metadata_group_prefix); the row names the form in messages.
inline constexpr std::array<GroupByName, 6> group_by_names = {{
    {quarn_profile::GroupBy::Kind, "kind", "kind"},
    {quarn_profile::GroupBy::Kernel, "kernel", "kernel"},
    {quarn_profile::GroupBy::Operation, "operation", "operation"},
    {quarn_profile::GroupBy::Phase, "phase", "phase/epoch"},
    {quarn_profile::GroupBy::Tile, "tile", "tile"},
    {quarn_profile::GroupBy::Metadata, "meta:NAME", "metadata"},
}};

inline constexpr std::string_view metadata_group_prefix = "meta:";

struct SortByName {
  quarn_profile::SortBy value;
  std::string_view option;  // --sort-by, sort_by=
  std::string_view field;   // the group's field it orders by, in the report data
  std::string_view words;   // in a sentence: "grew by 12% in phase cycles"
};

// Every figure of a row, and the name. An asked percentile is written pNN
// (percentile_sort_prefix); maximum-cycles is kept beside max.
inline constexpr std::array<SortByName, 16> sort_by_names = {{
    {quarn_profile::SortBy::PhaseCycles, "phase-cycles", "phase_cycles", "phase cycles"},
    {quarn_profile::SortBy::WorkCycles, "work-cycles", "work_cycles", "work cycles"},
    {quarn_profile::SortBy::MaximumCycles, "maximum-cycles", "maximum_cycles", "maximum cycles"},
    {quarn_profile::SortBy::Samples, "samples", "sample_count", "samples"},
    {quarn_profile::SortBy::Name, "name", "name", "name"},
    {quarn_profile::SortBy::Tiles, "tiles", "tile_count", "tiles"},
    {quarn_profile::SortBy::Phases, "phases", "phase_count", "phases"},
    {quarn_profile::SortBy::PhaseMs, "phase-ms", "phase_ms", "phase milliseconds"},
    {quarn_profile::SortBy::ActiveTiles, "active-tiles", "average_active_tiles", "active tiles"},
    {quarn_profile::SortBy::Mean, "mean", "mean_cycles", "mean cycles"},
    {quarn_profile::SortBy::P50, "p50", "p50_cycles", "median cycles"},
    {quarn_profile::SortBy::P95, "p95", "p95_cycles", "95th percentile cycles"},
    {quarn_profile::SortBy::MaximumCycles, "max", "maximum_cycles", "maximum cycles"},
    {quarn_profile::SortBy::First, "first", "first_offset", "first cycle"},
    {quarn_profile::SortBy::Last, "last", "last_offset", "last cycle"},
    {quarn_profile::SortBy::Percentile, "pNN", "percentiles", "percentile cycles"},
}};

inline constexpr std::string_view percentile_sort_prefix = "p";

struct StepKindName {
  quarn_profile::StepKind value;
  std::string_view option;  // --kind, kind=, and in a sentence
};

inline constexpr std::array<StepKindName, 2> step_kind_names = {{
    {quarn_profile::StepKind::Exchange,
     quarn_package::step_kind_name(quarn_package::ProfileStepKind::Exchange)},
    {quarn_profile::StepKind::Compute,
     quarn_package::step_kind_name(quarn_package::ProfileStepKind::Compute)},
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

}  // namespace quarn_answers
