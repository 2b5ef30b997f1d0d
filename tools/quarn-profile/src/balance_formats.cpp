// Table and CSV output of a balance answer.
#include "balance_formats.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "csv_text.hpp"
#include "formats.hpp"
#include "quarn_package/json_writer.hpp"
#include "text_table.hpp"

namespace quarn_cli {
namespace {

// A double as JSON writes it: the shortest text that reads back as the same value.
std::string real_text(double value) {
  std::string text;
  quarn_package::append_json_double(text, value);
  return text;
}

std::string whole(std::uint64_t value) {
  return fmt::format("{}", value);
}

// Fills the table column by column: each occurrence adds one cell to each column, so that the
// columns stay equally long for render_columns.
void append_occurrences(std::string& out, const quarn_balance::BalanceReport& answer) {
  std::vector<TextColumn> columns = {{"phase", ""},      {"epoch", ""},   {"busy tiles", ""},
                                     {"held", "cycles"}, {"holder", ""},  {"work", "cycles"},
                                     {"mean", "cycles"}, {"balance", ""}, {"idle", "cycles"}};
  for (const quarn_balance::OccurrenceBalance& row : answer.occurrences) {
    // Starts at the first column again for each row. The add calls must follow the order of the
    // headings, one per column: a call too many would index past the vector, and a swapped pair
    // would put values under the wrong heading.
    std::size_t index = 0;
    const auto add = [&columns, &index](std::string cell) {
      columns[index++].cells.push_back(std::move(cell));
    };
    add(whole(row.phase));
    add(whole(row.epoch));
    add(whole(row.busy_tiles));
    add(whole(row.held_cycles));
    add(whole(row.holder));
    add(whole(row.work_cycles));
    // The table rounds the mean to one decimal and the balance to three for reading; the CSV keeps
    // both values in full.
    add(fmt::format("{:.1f}", row.mean_cycles));
    add(fmt::format("{:.3f}", row.balance));
    add(whole(row.idle_cycles));
  }
  render_columns(out, columns);
}

void append_holders(std::string& out, const quarn_balance::BalanceReport& answer) {
  // Two columns are headed "held"; only the second heading text, times or cycles, tells the count
  // from the duration.
  std::vector<TextColumn> columns = {{"tile", ""}, {"held", "times"}, {"held", "cycles"}};
  for (const quarn_balance::BalanceHolder& row : answer.holders) {
    columns[0].cells.push_back(whole(row.physical_tile));
    columns[1].cells.push_back(whole(row.held_count));
    columns[2].cells.push_back(whole(row.held_cycles));
  }
  render_columns(out, columns);
}

void append_groups(std::string& out, const quarn_balance::BalanceReport& answer,
                   const std::string& name_heading) {
  std::vector<TextColumn> columns = {
      {"critical", "cycles"}, {"samples", ""}, {"share", "%"}, {name_heading, "", false}};
  for (const quarn_balance::CriticalGroup& row : answer.groups) {
    columns[0].cells.push_back(whole(row.critical_cycles));
    columns[1].cells.push_back(whole(row.critical_samples));
    // The share is a fraction, shown here as a percentage: 0.256 becomes 25.6. The CSV writes the
    // fraction itself.
    columns[2].cells.push_back(fmt::format("{:.1f}", 100.0 * row.share));
    columns[3].cells.push_back(printable(row.name));
  }
  render_columns(out, columns);
}

}  // namespace

// Writes the totals and the run's summary in every case, and the three lists only when there are
// occurrences to show.
std::string format_balance_table(const quarn_balance::BalanceReport& answer,
                                 const quarn_profile::Query& question) {
  std::string out;
  append_totals(out, answer.totals);
  const quarn_balance::RunBalance& run = answer.run;
  fmt::format_to(std::back_inserter(out),
                 "\nbalance  {:.3f} over {} tiles and {} phase occurrences\n"
                 "held     {} cycles (each phase as long as its busiest tile)\n"
                 "work     {} cycles\nidle     {} cycles\n",
                 run.balance, run.tiles, run.occurrences, run.held_cycles, run.work_cycles,
                 run.idle_cycles);
  if (answer.occurrences.empty()) {
    // The run's count tells the two causes of an empty list apart. With 12 occurrences in the run
    // and none listed, the limit removed them; with 0 in the run, nothing matched. Either way the
    // holders and groups are left out too.
    out.append(run.occurrences == 0 ? "\nno sample matched\n" : "\nno rows: the limit is 0\n");
    return out;
  }
  out.append("\nphase occurrences\n");
  append_occurrences(out, answer);
  out.append("\nholders\n");
  append_holders(out, answer);
  out.append("\nthe holders' samples by group\n");
  append_groups(out, answer,
                question.group_by == quarn_profile::GroupBy::Metadata
                    ? printable(question.group_metadata)
                    : std::string(name_title(question.group_by)));
  return out;
}

std::string format_balance_csv(const quarn_balance::BalanceReport& answer, BalanceRows rows) {
  std::string text;
  // Writes to the end of `text`. Headers are appended to `text` directly and rows go through
  // `out`, so the order of the statements is the order in the output.
  CsvOut out(text);
  switch (rows) {
    case BalanceRows::Occurrences:
      text.append(
          "phase,epoch,busy_tiles,held_cycles,holder,work_cycles,mean_cycles,balance,"
          "idle_cycles\n");
      for (const quarn_balance::OccurrenceBalance& row : answer.occurrences) {
        // The doubles go through real_text so that a program reading the CSV gets the same values
        // back, not the table's rounded ones.
        fmt::format_to(out, "{},{},{},{},{},{},{},{},{}\n", row.phase, row.epoch, row.busy_tiles,
                       row.held_cycles, row.holder, row.work_cycles, real_text(row.mean_cycles),
                       real_text(row.balance), row.idle_cycles);
      }
      break;
    case BalanceRows::Holders:
      text.append("physical_tile,held_count,held_cycles\n");
      for (const quarn_balance::BalanceHolder& row : answer.holders) {
        fmt::format_to(out, "{},{},{}\n", row.physical_tile, row.held_count, row.held_cycles);
      }
      break;
    case BalanceRows::Groups: {
      // Groups need not have the same dimensions, so the header takes the union of their keys,
      // without duplicates and in sorted order. The views point into the keys held by `answer`,
      // which outlives them.
      std::set<std::string_view> dimensions;
      for (const auto& group : answer.groups) {
        for (const auto& entry : group.dimensions) dimensions.insert(entry.first);
      }
      text.append("name");
      for (const std::string_view dimension : dimensions) {
        *out++ = ',';
        write_csv_field(out, dimension);
      }
      text.append(",critical_cycles,critical_samples,share\n");
      for (const auto& group : answer.groups) {
        write_csv_field(out, group.name);
        for (const std::string_view dimension : dimensions) {
          *out++ = ',';
          // The comma is already written, so a group without this dimension gets an empty field
          // and its later columns stay aligned. With groups {a, b} and {b}, the columns are a and
          // b, and the second group's a is empty.
          const auto found = group.dimensions.find(std::string(dimension));
          if (found != group.dimensions.end()) write_csv_field(out, found->second);
        }
        fmt::format_to(out, ",{},{},{}\n", group.critical_cycles, group.critical_samples,
                       real_text(group.share));
      }
      break;
    }
  }
  return text;
}

}  // namespace quarn_cli
