// The figures of a group row, once: each one's field name (JSON, CSV, Python
// frames and dicts, the pictures' data), its table heading and how the table
// writes it, and how to read it from a GroupSummary. Every output reads this
// list, so a new figure is added here and nowhere else. The percentiles a
// query asks for and the histogram vary per query and follow the list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "quarn_profile/query.hpp"

namespace quarn_answers {

struct GroupFigure {
  std::string_view name;     // "sample_count": the field everywhere
  std::string_view heading;  // the table's column heading, two lines
  std::string_view unit;     // the heading's second line
  int table_decimals;        // -1: a whole number; else the table's decimals
  std::uint64_t (*whole)(const quarn_profile::GroupSummary&);  // set for whole numbers
  double (*real)(const quarn_profile::GroupSummary&);          // set for ratios and times
  // Stores a value read back (a Python dict's, say) into the row.
  void (*set_whole)(quarn_profile::GroupSummary&, std::uint64_t);
  void (*set_real)(quarn_profile::GroupSummary&, double);
  bool narrow = false;  // a whole number the row holds in 32 bits (frames keep that type)

  bool is_whole() const { return whole != nullptr; }
};

// A figure held in the row's member `Member`, read and stored through it.
template <auto Member>
constexpr GroupFigure whole_figure(std::string_view name, std::string_view heading,
                                   std::string_view unit) {
  using Value = std::remove_cvref_t<decltype(quarn_profile::GroupSummary{}.*Member)>;
  return {.name = name,
          .heading = heading,
          .unit = unit,
          .table_decimals = -1,
          .whole = [](const quarn_profile::GroupSummary& g) { return std::uint64_t{g.*Member}; },
          .real = nullptr,
          .set_whole = [](quarn_profile::GroupSummary& g,
                          std::uint64_t value) { g.*Member = static_cast<Value>(value); },
          .set_real = nullptr,
          .narrow = sizeof(Value) == sizeof(std::uint32_t)};
}

template <auto Member>
constexpr GroupFigure real_figure(std::string_view name, std::string_view heading,
                                  std::string_view unit, int table_decimals) {
  return {.name = name,
          .heading = heading,
          .unit = unit,
          .table_decimals = table_decimals,
          .whole = nullptr,
          .real = [](const quarn_profile::GroupSummary& g) { return g.*Member; },
          .set_whole = nullptr,
          .set_real = [](quarn_profile::GroupSummary& g, double value) { g.*Member = value; }};
}

using quarn_profile::GroupSummary;

inline constexpr std::array<GroupFigure, 13> group_figures = {{
    whole_figure<&GroupSummary::sample_count>("sample_count", "samples", ""),
    whole_figure<&GroupSummary::tile_count>("tile_count", "tiles", ""),
    whole_figure<&GroupSummary::phase_count>("phase_count", "phases", ""),
    whole_figure<&GroupSummary::phase_cycles>("phase_cycles", "phase", "cycles"),
    real_figure<&GroupSummary::phase_ms>("phase_ms", "phase", "ms", 6),
    whole_figure<&GroupSummary::work_cycles>("work_cycles", "work", "cycles"),
    real_figure<&GroupSummary::average_active_tiles>("average_active_tiles", "active", "tiles", 2),
    real_figure<&GroupSummary::mean_cycles>("mean_cycles", "mean", "cycles", 1),
    whole_figure<&GroupSummary::p50_cycles>("p50_cycles", "p50", "cycles"),
    whole_figure<&GroupSummary::p95_cycles>("p95_cycles", "p95", "cycles"),
    whole_figure<&GroupSummary::maximum_cycles>("maximum_cycles", "max", "cycles"),
    whole_figure<&GroupSummary::first_offset>("first_offset", "first", "cycle"),
    whole_figure<&GroupSummary::last_offset>("last_offset", "last", "cycle"),
}};

// Writes a percentage in thousandths as the options spell it: 99900 as
// "99.9", 50000 as "50", 1 as "0.001".
std::string percent_text(std::uint32_t thousandths);

// The name of an asked percentile's column: "p99.9".
inline std::string percentile_column(std::uint32_t thousandths) {
  std::string column(1, 'p');
  column.append(percent_text(thousandths));
  return column;
}

}  // namespace quarn_answers
