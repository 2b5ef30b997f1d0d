// The three renderings of a query report. Each builds the whole text in
// memory, so that nothing is written unless all of it could be produced.
#pragma once

#include <string>
#include <string_view>

#include "quarn_answers/answer_formats.hpp"
#include "quarn_package/json_writer.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_cli {

// The forms are the answers' own (quarn_answers/answer_formats.hpp).
using quarn_answers::Format;
using quarn_answers::format_names;

// Returns the title of the group name column: "kernel", "phase/epoch", ...
std::string_view name_title(quarn_profile::GroupBy group_by);

// Appends the answer's totals for a reader: tiles, samples, matched, span, and the instant
// and the window when asked; `balance` opens its table with them too.
void append_totals(std::string& out, const quarn_profile::QueryReport& report);

// Renders totals, aligned group rows with unit-labelled columns and the listed
// samples for a reader; `group_by` titles the name column.
std::string format_table(const quarn_profile::QueryReport& report,
                         const quarn_profile::Query& question);

// Renders the whole report as JSON with the records' field names: integers
// exact, doubles in shortest round-trip form, `at_offset` null when absent.
std::string format_json(const quarn_profile::QueryReport& report);

// Writes one group as `query --format json` does, and `diff` for each side.
void write_json_group(quarn_package::JsonWriter& json, const quarn_profile::GroupSummary& group);

// Renders the group rows as CSV: a header line, then one line per group, with
// fields quoted as RFC 4180 requires.
std::string format_csv(const quarn_profile::QueryReport& report);

}  // namespace quarn_cli
