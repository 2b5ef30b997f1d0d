#include "csv_text.hpp"

#include <fmt/format.h>

#include "quarn_package/json_string.hpp"

namespace quarn_cli {

const std::array<std::string_view, csv_statistic_count> csv_statistic_names = {
    "sample_count",   "tile_count",           "phase_count", "phase_cycles", "phase_ms",
    "work_cycles",    "average_active_tiles", "mean_cycles", "p50_cycles",   "p95_cycles",
    "maximum_cycles", "first_offset",         "last_offset"};

void write_csv_field(CsvOut out, std::string_view text) {
  // Bytes that are not UTF-8 become U+FFFD, as in every output.
  std::string valid;
  quarn_package::append_valid_utf8(valid, text);
  const std::string_view field = valid;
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

std::array<std::string, csv_statistic_count> csv_statistic_cells(
    const quarn_profile::GroupSummary& group) {
  return {fmt::format("{}", group.sample_count),
          fmt::format("{}", group.tile_count),
          fmt::format("{}", group.phase_count),
          fmt::format("{}", group.phase_cycles),
          fmt::format("{}", group.phase_ms),
          fmt::format("{}", group.work_cycles),
          fmt::format("{}", group.average_active_tiles),
          fmt::format("{}", group.mean_cycles),
          fmt::format("{}", group.p50_cycles),
          fmt::format("{}", group.p95_cycles),
          fmt::format("{}", group.maximum_cycles),
          fmt::format("{}", group.first_offset),
          fmt::format("{}", group.last_offset)};
}

}  // namespace quarn_cli
