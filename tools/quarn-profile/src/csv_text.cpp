/*
 * Turns group rows into the pieces of a CSV text: column names, cells and quoted fields.
 * csv_statistic_names and csv_statistic_cells both walk group_figures and then the percentiles,
 * and a header matches its rows only while the two keep the same order. Cells come back without
 * separators, which the caller adds.
 */
#include "csv_text.hpp"

#include <fmt/format.h>

#include "quarn_answers/group_figures.hpp"
#include "quarn_package/json_string.hpp"

namespace quarn_cli {

std::vector<std::uint32_t> asked_percentiles(const std::vector<quarn_profile::GroupSummary>& rows) {
  std::vector<std::uint32_t> percentages;
  // front() below needs a row; without one there are no percentile columns.
  if (rows.empty()) return percentages;
  for (const quarn_profile::PercentileCycles& entry : rows.front().percentiles)
    percentages.push_back(entry.thousandths);
  return percentages;
}

std::vector<std::string> csv_statistic_names(const std::vector<std::uint32_t>& percentiles) {
  std::vector<std::string> names;
  for (const quarn_answers::GroupFigure& figure : quarn_answers::group_figures)
    names.emplace_back(figure.name);
  for (const std::uint32_t percentage : percentiles)
    names.push_back(quarn_answers::percentile_column(percentage));
  return names;
}

void write_csv_field(CsvOut out, std::string_view text) {
  // Bytes that are not UTF-8 become U+FFFD, as in every output.
  std::string valid;
  quarn_package::append_valid_utf8(valid, text);
  const std::string_view field = valid;
  // Text such as a"b takes the quoted path below and comes out as "a""b", while an empty field
  // writes nothing at all.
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

std::vector<std::string> csv_statistic_cells(const quarn_profile::GroupSummary& group) {
  std::vector<std::string> cells;
  for (const quarn_answers::GroupFigure& figure : quarn_answers::group_figures) {
    // Whole figures are formatted as integers, not through a double, which holds every integer
    // exactly only up to 2 to the power 53.
    cells.push_back(figure.is_whole() ? fmt::format("{}", figure.whole(group))
                                      : fmt::format("{}", figure.real(group)));
  }
  for (const quarn_profile::PercentileCycles& entry : group.percentiles)
    cells.push_back(fmt::format("{}", entry.cycles));
  return cells;
}

}  // namespace quarn_cli
