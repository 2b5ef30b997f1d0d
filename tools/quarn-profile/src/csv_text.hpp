// CSV text for the outputs that write group rows: `query` and `diff` quote
// fields and write a group's statistics alike. Lines end in "\n"; a field is
// quoted, with its quotes doubled, only when it holds a comma, a quote or a
// line break (RFC 4180).
#pragma once

#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_cli {

using CsvOut = std::back_insert_iterator<std::string>;

void write_csv_field(CsvOut out, std::string_view field);

// The percentages (thousandths) that the rows carry: every row of one answer
// carries the same ones, those the query asked for.
std::vector<std::uint32_t> asked_percentiles(const std::vector<quarn_profile::GroupSummary>& rows);

// A group's statistics as CSV writes them, named as in JSON (quarn_answers/group_figures.hpp),
// then one column per asked percentile ("p99.9"). The histogram is left out.
std::vector<std::string> csv_statistic_names(const std::vector<std::uint32_t>& percentiles);

// The group's statistics as cells, in the order of csv_statistic_names;
// doubles in their shortest round-trip form.
std::vector<std::string> csv_statistic_cells(const quarn_profile::GroupSummary& group);

}  // namespace quarn_cli
