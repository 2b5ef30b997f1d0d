// Table output of a comparison, for a reader at a terminal. Each group takes a
// block of four lines (base, new, change, change in percent) rather than one
// line, so that eight figures with both sides and their change still fit in
// about 120 columns; the group name ends the block's first line, as in the
// query's table, so that long names extend the line.
#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <vector>

#include "diff_formats.hpp"
#include "formats.hpp"
#include "quarn_answers/group_figures.hpp"
#include "text_table.hpp"

namespace quarn_cli {
namespace {

using quarn_profile::GroupSummary;

// One figure of one side: a whole number or a real shown with `decimals`,
// or nothing for a missing side, which counts as 0 in a change.
struct Reading {
  bool present = false;
  bool whole = true;
  std::uint64_t count = 0;
  double real = 0.0;
  int decimals = 0;

  double value() const { return whole ? static_cast<double>(count) : real; }
};

Reading whole(std::uint64_t count) {
  return {.present = true, .count = count};
}

Reading real(double value, int decimals) {
  return {.present = true, .whole = false, .real = value, .decimals = decimals};
}

std::string value_cell(const Reading& reading) {
  if (!reading.present) return "-";
  if (reading.whole) return fmt::format("{}", reading.count);
  return fmt::format("{:.{}f}", reading.real, reading.decimals);
}

// Writes a signed figure, without a sign when it shows as zero: a change too
// small for the shown decimals reads "0.00", not "-0.00".
std::string signed_text(double value, int decimals) {
  std::string text = fmt::format("{:+.{}f}", value, decimals);
  if (text.find_first_not_of("+-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::string change_cell(const Reading& base, const Reading& fresh) {
  const Reading& shape = base.present ? base : fresh;
  if (shape.whole) {
    const quarn_compare::Change change = quarn_compare::change_between(base.count, fresh.count);
    if (change.size == 0) return "0";
    return fmt::format("{}{}", change.grew ? '+' : '-', change.size);
  }
  return signed_text(fresh.real - base.real, shape.decimals);
}

std::string percent_cell(const Reading& base, const Reading& fresh) {
  const std::optional<double> percent = quarn_compare::percent_change(base.value(), fresh.value());
  if (!percent) return "";
  return signed_text(*percent, 1) + "%";
}

// The figures of a group that the table compares, in column order: rows of
// the one list of figures, which gives their headings and decimals.
std::vector<const quarn_answers::GroupFigure*> compared_figures() {
  constexpr std::string_view names[] = {
      "phase_cycles", "phase_ms",   "work_cycles",    "sample_count",
      "p50_cycles",   "p95_cycles", "maximum_cycles", "average_active_tiles"};
  std::vector<const quarn_answers::GroupFigure*> figures;
  for (const std::string_view name : names) {
    for (const quarn_answers::GroupFigure& figure : quarn_answers::group_figures) {
      if (figure.name == name) figures.push_back(&figure);
    }
  }
  return figures;
}

Reading reading_of(const quarn_answers::GroupFigure& figure, const GroupSummary& group) {
  return figure.is_whole() ? whole(figure.whole(group))
                           : real(figure.real(group), figure.table_decimals);
}

void append_totals(std::string& out, const quarn_compare::Comparison& comparison) {
  const quarn_profile::QueryReport& base = comparison.base;
  const quarn_profile::QueryReport& fresh = comparison.fresh;
  std::vector<TextColumn> columns = {
      {"", "", false}, {"base", ""}, {"new", ""}, {"change", ""}, {"change %", ""}};
  const auto add = [&columns](std::string label, const Reading& before, const Reading& after) {
    columns[0].cells.push_back(std::move(label));
    columns[1].cells.push_back(value_cell(before));
    columns[2].cells.push_back(value_cell(after));
    columns[3].cells.push_back(change_cell(before, after));
    columns[4].cells.push_back(percent_cell(before, after));
  };
  add("tiles", whole(base.tile_count), whole(fresh.tile_count));
  add("samples", whole(base.sample_count), whole(fresh.sample_count));
  add("matched", whole(base.matched_sample_count), whole(fresh.matched_sample_count));
  add("span cycles", whole(base.profile_span_cycles), whole(fresh.profile_span_cycles));
  // Without a clock rate on either side there is no time to compare.
  if (base.clock_hz != 0 || fresh.clock_hz != 0) {
    add("span ms", real(base.profile_span_ms, 6), real(fresh.profile_span_ms, 6));
  }
  add("clock Hz", whole(base.clock_hz), whole(fresh.clock_hz));
  if (base.at_offset || fresh.at_offset) {
    const auto at = [](const std::optional<std::uint64_t>& offset) {
      return offset ? whole(*offset) : Reading{};
    };
    add("at cycle", at(base.at_offset), at(fresh.at_offset));
  }
  render_columns(out, columns);
}

void append_groups(std::string& out, const quarn_compare::Comparison& comparison,
                   quarn_profile::GroupBy group_by) {
  const std::vector<const quarn_answers::GroupFigure*> figures = compared_figures();
  std::vector<TextColumn> columns = {{"status", "", false}, {"side", "", false}};
  for (const quarn_answers::GroupFigure* figure : figures)
    columns.push_back({std::string(figure->heading), std::string(figure->unit)});
  // The asked percentiles, compared as the other figures; both sides asked the same.
  std::vector<std::uint32_t> asked;
  if (!comparison.groups.empty()) {
    const quarn_compare::GroupComparison& first = comparison.groups.front();
    for (const auto& entry : (first.base ? *first.base : *first.fresh).percentiles)
      asked.push_back(entry.thousandths);
  }
  for (const std::uint32_t percentage : asked) {
    columns.push_back({quarn_answers::percentile_column(percentage), "cycles"});
  }
  columns.push_back({std::string(name_title(group_by)), "", false});
  const std::size_t name_column = columns.size() - 1;

  const auto add_line = [&columns](std::vector<std::string> cells) {
    cells.resize(columns.size());
    for (std::size_t index = 0; index < columns.size(); ++index) {
      columns[index].cells.push_back(std::move(cells[index]));
    }
  };
  bool first = true;
  for (const quarn_compare::GroupComparison& group : comparison.groups) {
    if (!first) add_line({});  // an empty line between blocks
    first = false;
    std::vector<std::string> base_line = {std::string(quarn_compare::status_name(group.status)),
                                          "base"};
    std::vector<std::string> new_line = {"", "new"};
    std::vector<std::string> change_line = {"", "change"};
    std::vector<std::string> percent_line = {"", "%"};
    for (const quarn_answers::GroupFigure* figure : figures) {
      const Reading before = group.base ? reading_of(*figure, *group.base) : Reading{};
      const Reading after = group.fresh ? reading_of(*figure, *group.fresh) : Reading{};
      base_line.push_back(value_cell(before));
      new_line.push_back(value_cell(after));
      change_line.push_back(change_cell(before, after));
      percent_line.push_back(percent_cell(before, after));
    }
    for (std::size_t which = 0; which < asked.size(); ++which) {
      const auto read = [which](const std::optional<GroupSummary>& side) {
        return side && which < side->percentiles.size() ? whole(side->percentiles[which].cycles)
                                                        : Reading{};
      };
      const Reading before = read(group.base);
      const Reading after = read(group.fresh);
      base_line.push_back(value_cell(before));
      new_line.push_back(value_cell(after));
      change_line.push_back(change_cell(before, after));
      percent_line.push_back(percent_cell(before, after));
    }
    base_line.resize(name_column);
    base_line.push_back(printable(group.name));
    add_line(std::move(base_line));
    add_line(std::move(new_line));
    add_line(std::move(change_line));
    add_line(std::move(percent_line));
  }
  render_columns(out, columns);
}

}  // namespace

std::string format_diff_table(const quarn_compare::Comparison& comparison,
                              quarn_profile::GroupBy group_by, std::string_view base_name,
                              std::string_view new_name) {
  std::string out;
  fmt::format_to(std::back_inserter(out), "base  {}\nnew   {}\n\n", printable(base_name),
                 printable(new_name));
  append_totals(out, comparison);
  out.push_back('\n');
  if (comparison.groups.empty()) {
    const bool matched =
        comparison.base.matched_sample_count > 0 || comparison.fresh.matched_sample_count > 0;
    out.append(matched ? "no group rows: the limit is 0\n"
                       : "no sample matched in either profile\n");
  } else {
    append_groups(out, comparison, group_by);
  }
  return out;
}

}  // namespace quarn_cli
