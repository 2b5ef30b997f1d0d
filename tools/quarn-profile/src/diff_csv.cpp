// CSV output of a comparison: one line per group, each statistic's base and
// new value in adjacent columns, so that a spreadsheet can subtract them.
#include <fmt/format.h>

#include <optional>
#include <set>
#include <string_view>

#include "csv_text.hpp"
#include "diff_formats.hpp"

namespace quarn_cli {
namespace {

// The side that names the group's dimensions: both sides carry the same ones.
const quarn_profile::GroupSummary& present_side(const quarn_compare::GroupComparison& group) {
  return group.base ? *group.base : *group.fresh;
}

}  // namespace

std::string format_diff_csv(const quarn_compare::Comparison& comparison) {
  std::set<std::string_view> dimensions;
  for (const auto& group : comparison.groups) {
    for (const auto& entry : present_side(group).dimensions) dimensions.insert(entry.first);
  }

  std::string text;
  CsvOut out(text);
  fmt::format_to(out, "name,status");
  for (const std::string_view dimension : dimensions) {
    *out++ = ',';
    write_csv_field(out, dimension);
  }
  // Both sides asked the same percentiles: take them from whichever holds rows.
  std::vector<quarn_profile::GroupSummary> first_row;
  if (!comparison.groups.empty()) first_row.push_back(present_side(comparison.groups.front()));
  const std::vector<std::string> names = csv_statistic_names(asked_percentiles(first_row));
  for (const std::string& statistic : names) {
    fmt::format_to(out, ",base_{},new_{}", statistic, statistic);
  }
  *out++ = '\n';

  const std::vector<std::string> missing(names.size());
  for (const auto& group : comparison.groups) {
    write_csv_field(out, group.name);
    fmt::format_to(out, ",{}", quarn_compare::status_name(group.status));
    const quarn_profile::GroupSummary& named = present_side(group);
    for (const std::string_view dimension : dimensions) {
      *out++ = ',';
      const auto found = named.dimensions.find(std::string(dimension));
      if (found != named.dimensions.end()) write_csv_field(out, found->second);
    }
    const auto base = group.base ? csv_statistic_cells(*group.base) : missing;
    const auto fresh = group.fresh ? csv_statistic_cells(*group.fresh) : missing;
    for (std::size_t index = 0; index < names.size(); ++index) {
      fmt::format_to(out, ",{},{}", base[index], fresh[index]);
    }
    *out++ = '\n';
  }
  return text;
}

}  // namespace quarn_cli
