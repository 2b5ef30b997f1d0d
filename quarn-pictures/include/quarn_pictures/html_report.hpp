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
#include <memory>
#include <span>
#include <string>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_pictures {

// Writes the report page for `answer`, which must be the result of `query` on
// `report`. Every text from the profile is embedded as escaped data and only
// ever shown as text. Throws std::ios_base::failure when `out` fails.
void write_html_report(std::ostream& out, const quarn_package::ProfileReport& report,
                       const quarn_profile::Query& query, const quarn_profile::QueryReport& answer,
                       std::string profile_name);

// The same page from a profile that is read twice more after the query
// instead of held whole:
//
//   HtmlReportBuilder page(query, answer);
//   for each reading (two):
//     for each run of tiles, in order: page.open_run().add(tiles);  // records or columns
//     page.end_reading();
//   page.write(out, "run.json");
//
// The runs of one reading are consecutive runs of the profile's tiles; they
// may be read on different threads at the same time.
class HtmlReportBuilder {
 public:
  // Where the tiles of one run of a reading go.
  class Run {
   public:
    virtual ~Run() = default;
    // Takes the next tiles of the run, as records or as columns.
    virtual void add(std::span<const quarn_package::TileProfile> tiles) = 0;
    virtual void add(const quarn_package::ProfileColumns& tiles) = 0;
  };

  HtmlReportBuilder(quarn_profile::Query query, quarn_profile::QueryReport answer);
  HtmlReportBuilder(const HtmlReportBuilder&) = delete;
  HtmlReportBuilder& operator=(const HtmlReportBuilder&) = delete;
  ~HtmlReportBuilder();

  // Opens the current reading's run of the tiles right after those of the run opened before.
  Run& open_run();
  // Ends the current reading: the first finds the histograms and sets the
  // timeline's bins, the second fills the bins.
  void end_reading();
  // Writes the page, after both readings. Throws std::ios_base::failure when `out` fails.
  void write(std::ostream& out, std::string profile_name) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarn_pictures
