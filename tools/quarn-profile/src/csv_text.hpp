// CSV text for the outputs that write group rows: `query` and `diff` quote
// fields and write a group's statistics alike. Lines end in "\n"; a field is
// quoted, with its quotes doubled, only when it holds a comma, a quote or a
// line break (RFC 4180).
#pragma once

#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "quarn_profile/query.hpp"

namespace quarn_cli {

using CsvOut = std::back_insert_iterator<std::string>;

void write_csv_field(CsvOut out, std::string_view field);

// A group's statistics as CSV writes them, named as in JSON.
constexpr std::size_t csv_statistic_count = 13;
extern const std::array<std::string_view, csv_statistic_count> csv_statistic_names;

// The group's statistics as cells, in the order of csv_statistic_names;
// doubles in their shortest round-trip form.
std::array<std::string, csv_statistic_count> csv_statistic_cells(
    const quarn_profile::GroupSummary& group);

}  // namespace quarn_cli
