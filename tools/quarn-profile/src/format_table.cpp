// Table output for a reader at a terminal: totals first, then one row per
// group, then the listed samples. The group name comes last, so that long
// names extend the line instead of pushing the numbers out of line.
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "quarn_answers/group_figures.hpp"
#include "quarn_answers/names.hpp"
#include "text_table.hpp"

namespace quarn_cli {

std::string_view name_title(quarn_profile::GroupBy group_by) {
  return quarn_answers::names_of(quarn_answers::group_by_names, group_by).title;
}

void append_totals(std::string& out, const quarn_profile::QueryReport& report) {
  fmt::format_to(std::back_inserter(out), "tiles    {}\nsamples  {}\n", report.tile_count,
                 report.sample_count);
  // A profile without samples would give 0/0, which prints as nan, so its share is set to 0.
  // Otherwise 250 matches among 1000 samples print as 25.0%.
  const double share = report.sample_count == 0
                           ? 0.0
                           : 100.0 * static_cast<double>(report.matched_sample_count) /
                                 static_cast<double>(report.sample_count);
  fmt::format_to(std::back_inserter(out), "matched  {} ({:.1f}%)\n", report.matched_sample_count,
                 share);
  if (report.clock_hz == 0) {
    fmt::format_to(std::back_inserter(out), "span     {} cycles (clock rate 0: no times)\n",
                   report.profile_span_cycles);
  } else {
    fmt::format_to(std::back_inserter(out), "span     {} cycles = {:.6f} ms at {} Hz\n",
                   report.profile_span_cycles, report.profile_span_ms, report.clock_hz);
  }
  if (report.at_offset)
    fmt::format_to(std::back_inserter(out), "at       cycle {}\n", *report.at_offset);
  // Either bound may be absent. A window from 500 alone reads "cycles 500 to the end", and one up
  // to 900 alone reads "cycles 0 to 900".
  if (report.window_from || report.window_to) {
    fmt::format_to(
        std::back_inserter(out), "window   cycles {} to {}\n", report.window_from.value_or(0),
        report.window_to ? fmt::format("{}", *report.window_to) : std::string("the end"));
  }
}

// Walks the buckets once, filling gaps by index. The buckets must come in ascending order of their
// lower bounds, and each must have a count of at least 1, since a count of 0 would give level -1.
std::string sparkline(const std::vector<quarn_profile::HistogramBucket>& histogram) {
  // Eight heights, the tallest for the fullest bucket; an empty bucket
  // between the lowest and the highest is a space.
  static constexpr std::string_view levels[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  std::string line;
  if (histogram.empty()) return line;
  std::uint64_t fullest = 0;
  for (const auto& bucket : histogram) fullest = std::max(fullest, bucket.count);
  // Turns a lower bound into a position on the log2 scale: 0 gives 0, 1 gives 1, 2 gives 2, 4
  // gives 3 and 8 gives 4.
  const auto index_of = [](std::uint32_t lower) {
    return lower == 0 ? 0 : static_cast<int>(std::bit_width(lower));
  };
  // Starting at the first bucket's own position leaves no blanks in front of the line.
  int next = index_of(histogram.front().lower);
  for (const auto& bucket : histogram) {
    // Buckets at 1 and 8 have positions 1 and 4, so two spaces stand for the missing buckets at 2
    // and 4.
    for (; next < index_of(bucket.lower); ++next) line.push_back(' ');
    // Rounding up keeps the smallest count visible. With a fullest bucket of 100, a count of 1
    // gives level 0, 50 gives level 3 and 100 gives level 7, the last of the eight.
    const auto level = static_cast<std::size_t>(
        std::ceil(8.0 * static_cast<double>(bucket.count) / static_cast<double>(fullest)) - 1);
    // A level is a string of several UTF-8 bytes, not one char, so the line's byte length is
    // greater than its width on the screen.
    line.append(levels[level]);
    ++next;
  }
  return line;
}

namespace {

// Builds the headings first and then adds the cells by position, so both parts must go through
// figures, percentiles, histogram and name in the same order. There must be at least one group,
// because the first one decides the optional columns; format_table checks that.
void append_groups(std::string& out, const quarn_profile::QueryReport& report,
                   std::string_view name_heading) {
  std::vector<TextColumn> columns;
  for (const quarn_answers::GroupFigure& figure : quarn_answers::group_figures)
    columns.push_back({std::string(figure.heading), std::string(figure.unit)});
  // Every row carries the same asked percentiles, and a histogram or none.
  const quarn_profile::GroupSummary& first = report.groups.front();
  for (const quarn_profile::PercentileCycles& entry : first.percentiles)
    columns.push_back({quarn_answers::percentile_column(entry.thousandths), "cycles"});
  const bool histogram = !first.histogram.empty();
  if (histogram) columns.push_back({"durations", "log2", false});
  columns.push_back({std::string(name_heading), "", false});
  for (const quarn_profile::GroupSummary& group : report.groups) {
    std::size_t index = 0;
    // The index starts again at 0 for each row and moves one column per cell. A skipped cell would
    // shift the rest of the row under the wrong headings.
    const auto add = [&columns, &index](std::string cell) {
      columns[index++].cells.push_back(std::move(cell));
    };
    // Counts and cycles stay exact integers. Real figures take their precision from the figure's
    // own entry, so 12.345 with one decimal prints as 12.3.
    for (const quarn_answers::GroupFigure& figure : quarn_answers::group_figures) {
      add(figure.is_whole() ? fmt::format("{}", figure.whole(group))
                            : fmt::format("{:.{}f}", figure.real(group), figure.table_decimals));
    }
    for (const quarn_profile::PercentileCycles& entry : group.percentiles)
      add(fmt::format("{}", entry.cycles));
    if (histogram) add(sparkline(group.histogram));
    add(printable(group.name));
  }
  render_columns(out, columns);
}

// Joins the entries as "a=1, b=2". An entry with an empty value ends at its equals sign, as in
// "b=", because the empty text does not go through printable; a sample without metadata gives an
// empty cell.
std::string metadata_cell(const quarn_profile::SampleRecord& sample) {
  std::string cell;
  for (const quarn_profile::MetadataEntry& entry : sample.metadata) {
    if (!cell.empty()) cell.append(", ");
    cell.append(printable(entry.name));
    cell.push_back('=');
    cell.append(entry.value.empty() ? std::string() : printable(entry.value));
  }
  return cell;
}

// The nine cells added for each sample must follow the order of the nine headings, since only
// their position ties them together.
void append_samples(std::string& out, const quarn_profile::QueryReport& report) {
  std::vector<TextColumn> columns = {
      {"tile", ""},           {"offset", "cycle"}, {"duration", "cycles"}, {"phase", ""},
      {"epoch", ""},          {"kind", "", false}, {"kernel", "", false},  {"operation", "", false},
      {"metadata", "", false}};
  for (const quarn_profile::SampleRecord& sample : report.samples) {
    std::size_t index = 0;
    const auto add = [&columns, &index](std::string cell) {
      columns[index++].cells.push_back(std::move(cell));
    };
    add(fmt::format("{}", sample.physical_tile));
    add(fmt::format("{}", sample.offset));
    add(fmt::format("{}", sample.duration));
    add(fmt::format("{}", sample.phase));
    add(fmt::format("{}", sample.epoch));
    add(sample.kind);
    add(sample.kernel.empty() ? std::string("(no kernel)") : printable(sample.kernel));
    add(printable(sample.operation));
    add(metadata_cell(sample));
  }
  render_columns(out, columns);
}

}  // namespace

// Needs the question as well as the report, because the heading of the name column depends on what
// was grouped by.
std::string format_table(const quarn_profile::QueryReport& report,
                         const quarn_profile::Query& question) {
  std::string out;
  append_totals(out, report);
  out.push_back('\n');
  // No groups can mean two things: nothing matched, or samples matched but the limit left no rows.
  // The matched count tells them apart.
  if (report.groups.empty()) {
    out.append(report.matched_sample_count == 0 ? "no sample matched\n"
                                                : "no group rows: the limit is 0\n");
  } else {
    // When grouping by metadata, the heading is the metadata name that was asked for. It is the
    // user's text, so it goes through printable, unlike the fixed titles.
    append_groups(out, report,
                  question.group_by == quarn_profile::GroupBy::Metadata
                      ? printable(question.group_metadata)
                      : std::string(name_title(question.group_by)));
  }
  if (!report.samples.empty()) {
    fmt::format_to(std::back_inserter(out), "\nlongest {} of the {} matching samples\n",
                   report.samples.size(), report.matched_sample_count);
    append_samples(out, report);
  }
  return out;
}

}  // namespace quarn_cli
