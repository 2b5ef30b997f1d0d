// The figures the HTML report draws beyond the query report itself: a duration
// histogram per group row and the binned timeline of the tiles. Both come from
// walks over the profile with the same matching as the query engine.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_profile/query.hpp"
#include "timeline_bins.hpp"

namespace quarn_pictures::detail {

struct ReportData {
  // Per group row of the answer, in its order: kHistogramBins sample counts.
  std::vector<std::vector<std::uint64_t>> histograms;
  std::uint64_t end_cycles = 0;  // latest end of a matching sample on the tile timelines
  BinGrid grid;
  std::vector<TileBins> tiles;  // tiles with a matching sample, by physical tile
};

// Walks the profile twice: first to name each matching sample's group row,
// fill the histograms and find the latest end, then to bin the tiles.
ReportData collect_report_data(const quarn_package::ProfileReport& report,
                               const quarn_profile::Query& question,
                               const quarn_profile::QueryReport& answer,
                               std::uint32_t target_bins = 2000,
                               std::uint64_t max_cells = 3'000'000);

}  // namespace quarn_pictures::detail
