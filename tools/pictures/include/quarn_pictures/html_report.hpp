// File: quarn_pictures/html_report.hpp
//
// A self-contained HTML report of one query: the totals, a sortable group
// table, phase against work cycles per group, the duration histogram of the
// selected group and a zoomable timeline of the tiles. The page needs no
// network: its script, style and data are all inside the one file, and the
// timeline is summarised per tile into time bins so that it stays small and
// fast whatever the number of samples.
//
//   quarn_profile::QueryReport answer = quarn_profile::query(report, question);
//   std::ofstream out("report.html");
//   quarn_pictures::write_html_report(out, report, question, answer, "run.json");
#pragma once

#include <iosfwd>
#include <string>

#include "quarn_package/profile.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_pictures {

// Writes the report page for `answer`, which must be the result of `query` on
// `report`. Every text from the profile is embedded as escaped data and only
// ever shown as text. Throws std::ios_base::failure when `out` fails.
void write_html_report(std::ostream& out, const quarn_package::ProfileReport& report,
                       const quarn_profile::Query& query, const quarn_profile::QueryReport& answer,
                       std::string profile_name);

}  // namespace quarn_pictures
