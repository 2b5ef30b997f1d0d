#include "report_data.hpp"

#include <algorithm>

#include "histogram.hpp"

namespace quarn_pictures::detail {

namespace {

constexpr std::uint32_t kNoRow = UINT32_MAX;

// Calls visit(sample, offset, duration) for each matching sample of the tile,
// with the offset and duration that the query engine gives it.
template <typename Visit>
void for_each_match(const quarn_package::TileProfile& tile, const quarn_profile::Query& question,
                    Visit visit) {
  if (tile.samples.empty()) return;
  const std::uint32_t base = tile.samples.front().start_cycle;
  for (const quarn_package::CycleSample& sample : tile.samples) {
    const std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - base);
    const std::uint32_t cycles = quarn_profile::duration(sample);
    if (quarn_profile::matches_query(question, tile.physical_tile, sample, offset, cycles)) {
      visit(sample, offset, cycles);
    }
  }
}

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

std::uint32_t ReportRows::row_of(std::uint32_t tile,
                                 const quarn_package::CycleSample& sample) const {
  const auto found = rows_.find(quarn_profile::group_key(question_.group_by, tile, sample).name);
  return found == rows_.end() ? kNoRow : found->second;
}

FirstReading::FirstReading(const ReportRows& rows)
    : rows_(&rows), histograms_(rows.row_count(), std::vector<std::uint64_t>(kHistogramBins, 0)) {}

void FirstReading::add(std::span<const quarn_package::TileProfile> tiles) {
  for (const quarn_package::TileProfile& tile : tiles) {
    bool matched = false;
    for_each_match(
        tile, rows_->question(),
        [&](const quarn_package::CycleSample& sample, std::uint64_t offset, std::uint32_t cycles) {
          const std::uint32_t row = rows_->row_of(tile.physical_tile, sample);
          if (row != kNoRow) ++histograms_[row][duration_bin(cycles)];
          end_cycles_ = std::max(end_cycles_, offset + cycles);
          matched = true;
        });
    if (matched) ++tiles_with_matches_;
  }
}

void FirstReading::merge(FirstReading&& later) {
  for (std::size_t row = 0; row < histograms_.size(); ++row) {
    for (std::size_t bin = 0; bin < kHistogramBins; ++bin)
      histograms_[row][bin] += later.histograms_[row][bin];
  }
  end_cycles_ = std::max(end_cycles_, later.end_cycles_);
  tiles_with_matches_ += later.tiles_with_matches_;
}

BinGrid FirstReading::choose_grid(std::uint32_t target_bins, std::uint64_t max_cells) const {
  return detail::choose_grid(end_cycles_, tiles_with_matches_, target_bins, max_cells);
}

SecondReading::SecondReading(const ReportRows& rows, BinGrid grid) : rows_(&rows), grid_(grid) {}

void SecondReading::add(std::span<const quarn_package::TileProfile> tiles) {
  std::vector<BinnedSample> binned;
  for (const quarn_package::TileProfile& tile : tiles) {
    binned.clear();
    for_each_match(
        tile, rows_->question(),
        [&](const quarn_package::CycleSample& sample, std::uint64_t offset, std::uint32_t cycles) {
          const bool compute = quarn_profile::kind_of(sample) == quarn_profile::StepKind::Compute;
          binned.push_back({.offset = offset,
                            .duration = cycles,
                            .slot = slot_of(rows_->row_of(tile.physical_tile, sample)),
                            .kind = compute ? kKindCompute : kKindExchange});
        });
    if (!binned.empty()) tiles_.push_back(bin_tile(tile.physical_tile, binned, grid_));
  }
}

void SecondReading::merge(SecondReading&& later) {
  for (TileBins& tile : later.tiles_) tiles_.push_back(std::move(tile));
  later.tiles_.clear();
}

ReportData assemble_report_data(FirstReading&& first, SecondReading&& second) {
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
  FirstReading first(rows);
  first.add(report.tiles);
  SecondReading second(rows, first.choose_grid(target_bins, max_cells));
  second.add(report.tiles);
  return assemble_report_data(std::move(first), std::move(second));
}

}  // namespace quarn_pictures::detail
