// Table output for a reader at a terminal: totals first, then one row per
// group, then the listed samples. The group name comes last, so that long
// names extend the line instead of pushing the numbers out of line.
#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "formats.hpp"
#include "quarn_cli/names.hpp"
#include "text_table.hpp"

namespace quarn_cli {

std::string_view name_title(quarn_profile::GroupBy group_by) {
  return names_of(group_by_names, group_by).title;
}

namespace {

void append_totals(std::string& out, const quarn_profile::QueryReport& report) {
  fmt::format_to(std::back_inserter(out), "tiles    {}\nsamples  {}\n", report.tile_count,
                 report.sample_count);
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
}

void append_groups(std::string& out, const quarn_profile::QueryReport& report,
                   quarn_profile::GroupBy group_by) {
  std::vector<TextColumn> columns = {
      {"samples", ""},     {"tiles", ""},
      {"phases", ""},      {"phase", "cycles"},
      {"phase", "ms"},     {"work", "cycles"},
      {"active", "tiles"}, {"mean", "cycles"},
      {"p50", "cycles"},   {"p95", "cycles"},
      {"max", "cycles"},   {"first", "cycle"},
      {"last", "cycle"},   {std::string(name_title(group_by)), "", false}};
  for (const quarn_profile::GroupSummary& group : report.groups) {
    std::size_t index = 0;
    const auto add = [&columns, &index](std::string cell) {
      columns[index++].cells.push_back(std::move(cell));
    };
    add(fmt::format("{}", group.sample_count));
    add(fmt::format("{}", group.tile_count));
    add(fmt::format("{}", group.phase_count));
    add(fmt::format("{}", group.phase_cycles));
    add(fmt::format("{:.6f}", group.phase_ms));
    add(fmt::format("{}", group.work_cycles));
    add(fmt::format("{:.2f}", group.average_active_tiles));
    add(fmt::format("{:.1f}", group.mean_cycles));
    add(fmt::format("{}", group.p50_cycles));
    add(fmt::format("{}", group.p95_cycles));
    add(fmt::format("{}", group.maximum_cycles));
    add(fmt::format("{}", group.first_offset));
    add(fmt::format("{}", group.last_offset));
    add(printable(group.name));
  }
  render_columns(out, columns);
}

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

std::string format_table(const quarn_profile::QueryReport& report,
                         quarn_profile::GroupBy group_by) {
  std::string out;
  append_totals(out, report);
  out.push_back('\n');
  if (report.groups.empty()) {
    out.append(report.matched_sample_count == 0 ? "no sample matched\n"
                                                : "no group rows: the limit is 0\n");
  } else {
    append_groups(out, report, group_by);
  }
  if (!report.samples.empty()) {
    fmt::format_to(std::back_inserter(out), "\nlongest {} of the {} matching samples\n",
                   report.samples.size(), report.matched_sample_count);
    append_samples(out, report);
  }
  return out;
}

}  // namespace quarn_cli
