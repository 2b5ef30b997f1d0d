/*
 * Walks the matching samples twice to get the report's figures. The first walk counts durations
 * per group row and finds the latest end and the number of tiles with a match; choose_grid makes
 * the bin grid from those two, and the second walk sorts the samples into it. Both readings keep a
 * pointer to one ReportRows, which must outlive them. All first readings have to be merged before
 * the grid is chosen, and all second ones before assemble_report_data moves the results out.
 */
#include "report_data.hpp"

#include <algorithm>

#include "histogram.hpp"
#include "quarn_package/timeline.hpp"

namespace quarn_pictures::detail {

namespace {

using quarn_profile::Match;

// Rows 0 to 253 keep their index. Row 254 and above, and kNoRow with them, share kSlotOther, which
// leaves 255 free to mean idle.
std::uint8_t slot_of(std::uint32_t row) {
  return row < kSlotOther ? static_cast<std::uint8_t>(row) : kSlotOther;
}

}  // namespace

ReportRows::ReportRows(const quarn_profile::Query& question,
                       const quarn_profile::QueryReport& answer)
    : question_(question), row_count_(answer.groups.size()) {
  for (std::uint32_t row = 0; row < answer.groups.size(); ++row) {
    rows_.emplace(answer.groups[row].name, row);
  }
}

std::uint32_t ReportRows::row_named(const std::string& name) const {
  const auto found = rows_.find(name);
  return found == rows_.end() ? kNoRow : found->second;
}

HistogramReading::HistogramReading(const ReportRows& rows)
    : rows_(&rows), histograms_(rows.row_count(), std::vector<std::uint64_t>(kHistogramBins, 0)) {}

void HistogramReading::add(std::span<const quarn_package::TileProfile> tiles) {
  read(tiles);
}

void HistogramReading::add(const quarn_package::ProfileColumns& tiles) {
  read(tiles);
}

template <typename Tiles>
void HistogramReading::read(const Tiles& tiles) {
  // No tile has this position, so the first match counts its tile. Counting changes of position
  // relies on a tile's matches arriving together: positions 0, 0, 2 give two tiles.
  std::size_t last_tile = SIZE_MAX;
  rows_->visit(tiles, [&](const Match& match, std::uint32_t row) {
    // A group cut by the limit has no histogram, but its samples still move the end and count
    // their tile, because the timeline draws them as kSlotOther.
    if (row != ReportRows::kNoRow) ++histograms_[row][duration_bin(match.duration)];
    end_cycles_ = std::max(end_cycles_, quarn_package::sample_end(match.offset, match.duration));
    if (match.tile_position != last_tile) {
      ++tiles_with_matches_;
      last_tile = match.tile_position;
    }
  });
}

// Both readings must come from the same ReportRows, since this one's row count also indexes the
// later one's histograms. Tile counts can be added because the two runs share no tile.
void HistogramReading::merge(HistogramReading&& later) {
  for (std::size_t row = 0; row < histograms_.size(); ++row) {
    for (std::size_t bin = 0; bin < kHistogramBins; ++bin)
      histograms_[row][bin] += later.histograms_[row][bin];
  }
  end_cycles_ = std::max(end_cycles_, later.end_cycles_);
  tiles_with_matches_ += later.tiles_with_matches_;
}

BinGrid HistogramReading::choose_grid(std::uint32_t target_bins, std::uint64_t max_cells) const {
  return detail::choose_grid(end_cycles_, tiles_with_matches_, target_bins, max_cells);
}

TimelineBinsReading::TimelineBinsReading(const ReportRows& rows, BinGrid grid)
    : rows_(&rows), grid_(grid) {}

void TimelineBinsReading::add(std::span<const quarn_package::TileProfile> tiles) {
  read(tiles);
}

void TimelineBinsReading::add(const quarn_package::ProfileColumns& tiles) {
  read(tiles);
}

template <typename Tiles>
void TimelineBinsReading::read(const Tiles& tiles) {
  std::vector<BinnedSample> binned;
  std::size_t binned_tile = 0;
  std::uint32_t binned_physical = 0;
  // Bins the tile gathered so far and starts afresh. The list is empty when the run's first match
  // lies beyond tile 0, and then there is nothing to store.
  const auto bin_samples = [&] {
    if (binned.empty()) return;
    tiles_.push_back(bin_tile(binned_physical, binned, grid_));
    binned.clear();
  };
  rows_->visit(tiles, [&](const Match& match, std::uint32_t row) {
    if (match.tile_position != binned_tile) {
      bin_samples();
      binned_tile = match.tile_position;
    }
    // Set after the call above, which still needs the previous tile's number.
    binned_physical = match.physical_tile;
    binned.push_back(
        {.offset = match.offset,
         .duration = match.duration,
         .slot = slot_of(row),
         .kind = match.kind == quarn_profile::StepKind::Compute ? kKindCompute : kKindExchange});
  });
  // The last tile has no later match to trigger its binning.
  bin_samples();
}

void TimelineBinsReading::merge(TimelineBinsReading&& later) {
  for (TileBins& tile : later.tiles_) tiles_.push_back(std::move(tile));
  later.tiles_.clear();
}

ReportData assemble_report_data(HistogramReading&& first, TimelineBinsReading&& second) {
  ReportData data{.histograms = std::move(first.histograms_),
                  .end_cycles = first.end_cycles_,
                  .grid = second.grid_,
                  .tiles = std::move(second.tiles_)};
  std::stable_sort(data.tiles.begin(), data.tiles.end(), [](const TileBins& a, const TileBins& b) {
    return a.physical_tile < b.physical_tile;
  });
  return data;
}

ReportData collect_report_data(const quarn_package::ProfileReport& report,
                               const quarn_profile::Query& question,
                               const quarn_profile::QueryReport& answer, std::uint32_t target_bins,
                               std::uint64_t max_cells) {
  const ReportRows rows(question, answer);
  HistogramReading first(rows);
  first.add(report.tiles);
  TimelineBinsReading second(rows, first.choose_grid(target_bins, max_cells));
  second.add(report.tiles);
  return assemble_report_data(std::move(first), std::move(second));
}

}  // namespace quarn_pictures::detail
