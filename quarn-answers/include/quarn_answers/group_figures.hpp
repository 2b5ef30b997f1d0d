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

#include "quarn_profile/query.hpp"

namespace quarn_answers {

struct GroupFigure {
  std::string_view name;     // "sample_count": the field everywhere
  std::string_view heading;  // the table's column heading, two lines
  std::string_view unit;     // the heading's second line
  int table_decimals;        // -1: a whole number; else the table's decimals
  std::uint64_t (*whole)(const quarn_profile::GroupSummary&);  // set for whole numbers
  double (*real)(const quarn_profile::GroupSummary&);          // set for ratios and times
  bool narrow = false;  // a whole number the row holds in 32 bits (frames keep that type)

  bool is_whole() const { return whole != nullptr; }
};

inline constexpr std::array<GroupFigure, 13> group_figures = {{
    {"sample_count", "samples", "", -1, [](const auto& g) { return g.sample_count; }, nullptr},
    {"tile_count", "tiles", "", -1, [](const auto& g) { return g.tile_count; }, nullptr},
    {"phase_count", "phases", "", -1, [](const auto& g) { return g.phase_count; }, nullptr},
    {"phase_cycles", "phase", "cycles", -1, [](const auto& g) { return g.phase_cycles; }, nullptr},
    {"phase_ms", "phase", "ms", 6, nullptr, [](const auto& g) { return g.phase_ms; }},
    {"work_cycles", "work", "cycles", -1, [](const auto& g) { return g.work_cycles; }, nullptr},
    {"average_active_tiles", "active", "tiles", 2, nullptr,
     [](const auto& g) { return g.average_active_tiles; }},
    {"mean_cycles", "mean", "cycles", 1, nullptr, [](const auto& g) { return g.mean_cycles; }},
    {"p50_cycles", "p50", "cycles", -1, [](const auto& g) { return std::uint64_t{g.p50_cycles}; },
     nullptr, true},
    {"p95_cycles", "p95", "cycles", -1, [](const auto& g) { return std::uint64_t{g.p95_cycles}; },
     nullptr, true},
    {"maximum_cycles", "max", "cycles", -1,
     [](const auto& g) { return std::uint64_t{g.maximum_cycles}; }, nullptr, true},
    {"first_offset", "first", "cycle", -1, [](const auto& g) { return g.first_offset; }, nullptr},
    {"last_offset", "last", "cycle", -1, [](const auto& g) { return g.last_offset; }, nullptr},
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
