// CSV output of the group rows.
#include <fmt/format.h>

#include <set>
#include <string_view>

#include "csv_text.hpp"
#include "formats.hpp"

namespace quarn_cli {

std::string format_csv(const quarn_profile::QueryReport& report) {
  // One column per dimension that any group carries (none when grouping by
  // kind, kernel or operation), so that spreadsheets can sort by phase or tile.
  std::set<std::string_view> dimensions;
  for (const auto& group : report.groups) {
    for (const auto& entry : group.dimensions) dimensions.insert(entry.first);
  }

  std::string text;
  CsvOut out(text);
  fmt::format_to(out, "name");
  for (const std::string_view dimension : dimensions) {
    *out++ = ',';
    write_csv_field(out, dimension);
  }
  for (const std::string& statistic : csv_statistic_names(asked_percentiles(report.groups)))
    fmt::format_to(out, ",{}", statistic);
  *out++ = '\n';

  for (const auto& group : report.groups) {
    write_csv_field(out, group.name);
    for (const std::string_view dimension : dimensions) {
      *out++ = ',';
      const auto found = group.dimensions.find(std::string(dimension));
      if (found != group.dimensions.end()) write_csv_field(out, found->second);
    }
    for (const std::string& cell : csv_statistic_cells(group)) fmt::format_to(out, ",{}", cell);
    *out++ = '\n';
  }
  return text;
}

}  // namespace quarn_cli
