// File: quarn_pictures/html_comparison.hpp
//
// A self-contained HTML page that compares two answers to the same query:
// the totals of both profiles, a sortable table of every group with the
// figures of both sides and their change, and a chart of the largest
// changes, slower to one side of zero and faster to the other. Like the
// report, it needs no network: script, style and data are all in the file.
//
//   quarn_compare::Comparison lined_up = quarn_compare::compare_answers(base, fresh, sort_by);
//   std::ofstream out("diff.html");
//   quarn_pictures::write_html_comparison(out, lined_up, question, "base.json", "new.json");
#pragma once

#include <iosfwd>
#include <string>

#include "quarn_compare/comparison.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_pictures {

// Writes the comparison page. `question` is the query both sides answered,
// which the page describes; the names label the two profiles. Every text from
// the profiles is embedded as escaped data and only ever shown as text.
// Throws std::ios_base::failure when `out` fails.
void write_html_comparison(std::ostream& out, const quarn_compare::Comparison& comparison,
                           const quarn_profile::Query& question, std::string base_name,
                           std::string new_name);

}  // namespace quarn_pictures
