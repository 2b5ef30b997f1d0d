// CSV output of the group rows. Lines end in "\n"; a field is quoted, with its
// quotes doubled, only when it holds a comma, a quote or a line break.
#include <fmt/format.h>

#include <iterator>
#include <set>
#include <string_view>

#include "formats.hpp"

namespace quarn_cli {
namespace {

using Out = std::back_insert_iterator<std::string>;

void write_field(Out out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    fmt::format_to(out, "{}", field);
    return;
  }
  *out++ = '"';
  for (const char letter : field) {
    if (letter == '"') *out++ = '"';
    *out++ = letter;
  }
  *out++ = '"';
}

constexpr std::string_view statistics_header =
    "sample_count,tile_count,phase_count,phase_cycles,phase_ms,work_cycles,"
    "average_active_tiles,mean_cycles,p50_cycles,p95_cycles,maximum_cycles,first_offset,last_"
    "offset";

}  // namespace

std::string format_csv(const quarn_profile::QueryReport& report) {
  // One column per dimension that any group carries (none when grouping by
  // kind, kernel or operation), so that spreadsheets can sort by phase or tile.
  std::set<std::string_view> dimensions;
  for (const auto& group : report.groups) {
    for (const auto& entry : group.dimensions) dimensions.insert(entry.first);
  }

  std::string text;
  Out out(text);
  fmt::format_to(out, "name");
  for (const std::string_view dimension : dimensions) {
    *out++ = ',';
    write_field(out, dimension);
  }
  fmt::format_to(out, ",{}\n", statistics_header);

  for (const auto& group : report.groups) {
    write_field(out, group.name);
    for (const std::string_view dimension : dimensions) {
      *out++ = ',';
      const auto found = group.dimensions.find(std::string(dimension));
      if (found != group.dimensions.end()) write_field(out, found->second);
    }
    fmt::format_to(out, ",{},{},{},{},{},{},{},{},{},{},{},{},{}\n", group.sample_count,
                   group.tile_count, group.phase_count, group.phase_cycles, group.phase_ms,
                   group.work_cycles, group.average_active_tiles, group.mean_cycles,
                   group.p50_cycles, group.p95_cycles, group.maximum_cycles, group.first_offset,
                   group.last_offset);
  }
  return text;
}

}  // namespace quarn_cli
