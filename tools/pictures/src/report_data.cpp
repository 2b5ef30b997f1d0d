/*
 * Gathers a duration histogram for each group of the answer and a binned timeline for each tile
 * with matches. The grid depends on the latest end and on how many tiles match, which are known
 * only after a full walk, so binning needs a second one. Both walks go through for_each_match with
 * the same question and meet a tile's samples in the same order; that lets a flat vector of slots
 * carry each sample's group across. `answer` should belong to the same report and question,
 * because groups are matched to it by name.
 */
#include "report_data.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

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
  // The zero of the timeline is the tile's first sample, whether or not that one matches.
  const std::uint32_t base = tile.samples.front().start_cycle;
  for (const quarn_package::CycleSample& sample : tile.samples) {
    // Subtracting modulo 2^32 keeps the offset right when the counter wraps: from base 0xfffffff0
    // to start 0x10 it gives 0x20, 32 cycles.
    const std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - base);
    const std::uint32_t cycles = quarn_profile::duration(sample);
    if (quarn_profile::matches_query(question, tile.physical_tile, sample, offset, cycles)) {
      visit(sample, offset, cycles);
    }
  }
}

// Rows from kSlotOther upwards share that one slot, and so does kNoRow, being the largest value.
std::uint8_t slot_of(std::uint32_t row) {
  return row < kSlotOther ? static_cast<std::uint8_t>(row) : kSlotOther;
}

}  // namespace

ReportData collect_report_data(const quarn_package::ProfileReport& report,
                               const quarn_profile::Query& question,
                               const quarn_profile::QueryReport& answer, std::uint32_t target_bins,
                               std::uint64_t max_cells) {
  ReportData data;
  data.histograms.assign(answer.groups.size(), std::vector<std::uint64_t>(kHistogramBins, 0));
  std::unordered_map<std::string, std::uint32_t> rows;
  for (std::uint32_t row = 0; row < answer.groups.size(); ++row) {
    rows.emplace(answer.groups[row].name, row);
  }

  // The first walk names each match's group once; the second reuses the slots
  // in the same order instead of building group keys again.
  std::vector<std::uint8_t> slots;
  std::vector<std::size_t> tiles_with_matches;
  // Slots are stored in report order, but the second walk goes by physical tile. If tiles 5 and 2
  // stand in that order with 3 and 4 matches, the starts are 0 and 3, and the second walk begins
  // with tile 2 at slot 3.
  std::vector<std::size_t> first_slot(report.tiles.size(), 0);
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const quarn_package::TileProfile& tile = report.tiles[t];
    const std::size_t before = slots.size();
    first_slot[t] = before;
    for_each_match(
        tile, question,
        [&](const quarn_package::CycleSample& sample, std::uint64_t offset, std::uint32_t cycles) {
          const auto found = rows.find(
              quarn_profile::group_key(question.group_by, tile.physical_tile, sample).name);
          const std::uint32_t row = found == rows.end() ? kNoRow : found->second;
          // A sample whose group is not in the answer counts in no histogram, yet it still gets a
          // slot and can extend the end of the timeline.
          if (row != kNoRow) ++data.histograms[row][duration_bin(cycles)];
          slots.push_back(slot_of(row));
          // The sum is taken in 64 bits, so a late offset plus a long duration does not wrap.
          data.end_cycles = std::max(data.end_cycles, offset + cycles);
        });
    if (slots.size() > before) tiles_with_matches.push_back(t);
  }

  data.grid = choose_grid(data.end_cycles, tiles_with_matches.size(), target_bins, max_cells);
  // Sorting is possible only now that first_slot ties each tile to its slots; being stable, it
  // keeps report order for equal tile numbers.
  std::stable_sort(tiles_with_matches.begin(), tiles_with_matches.end(),
                   [&](std::size_t a, std::size_t b) {
                     return report.tiles[a].physical_tile < report.tiles[b].physical_tile;
                   });
  std::vector<BinnedSample> binned;
  for (const std::size_t t : tiles_with_matches) {
    const quarn_package::TileProfile& tile = report.tiles[t];
    binned.clear();
    std::size_t next = first_slot[t];
    for_each_match(
        tile, question,
        [&](const quarn_package::CycleSample& sample, std::uint64_t offset, std::uint32_t cycles) {
          const bool compute = quarn_profile::kind_of(sample) == quarn_profile::StepKind::Compute;
          // `next` must advance exactly once per match, as one slot was pushed per match in the
          // first walk; a filter added to only one walk would shift the colours of all later
          // samples in the tile.
          binned.push_back({.offset = offset,
                            .duration = cycles,
                            .slot = slots[next++],
                            .kind = compute ? kKindCompute : kKindExchange});
        });
    data.tiles.push_back(bin_tile(tile.physical_tile, binned, data.grid));
  }
  return data;
}

}  // namespace quarn_pictures::detail
