// The pictures' views of the balance: the binned busy matrix against the busy cells of a
// literal model (bins that split tiles and occurrences unevenly, and one bin per cell), one
// occurrence's tiles against the answer's row, and the holder's listed samples.
#include "quarn_balance/balance_views.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/random_profile.hpp"

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;
using quarn_profile::Query;

CycleSample step(std::uint32_t phase, std::uint32_t start, std::uint32_t end,
                 std::uint32_t epoch = 0, std::string kernel = "k") {
  return CycleSample{.step = {.phase = phase,
                              .epoch = epoch,
                              .operation = "op",
                              .kind = ProfileStepKind::Compute,
                              .kernel = std::move(kernel)},
                     .start_cycle = start,
                     .end_cycle = end};
}

// The busy cells as the rules define them, sample by sample: T, the occurrences, and each
// (occurrence, tile)'s cycles.
struct ModelCells {
  std::set<std::uint32_t> tiles;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::map<std::uint32_t, std::uint64_t>> busy;
};

ModelCells model_cells(const ProfileReport& report, const Query& query) {
  ModelCells model;
  for (const TileProfile& tile : report.tiles) {
    const bool admitted =
        (query.tiles.empty() || query.tiles.contains(tile.physical_tile)) &&
        (query.tile_ranges.empty() ||
         std::any_of(query.tile_ranges.begin(), query.tile_ranges.end(), [&](const auto& range) {
           return range.first <= tile.physical_tile && tile.physical_tile <= range.last;
         }));
    if (admitted) model.tiles.insert(tile.physical_tile);
    if (tile.samples.empty()) continue;
    const std::uint32_t base = tile.samples.front().start_cycle;
    for (const CycleSample& sample : tile.samples) {
      std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - base);
      std::uint32_t cycles = sample.end_cycle - sample.start_cycle;
      if (!quarn_profile::matches_query(query, tile.physical_tile, sample, offset, cycles)) {
        continue;
      }
      if (query.clip && (query.window_from || query.window_to) && cycles > 0) {
        const std::uint64_t start = std::max(offset, query.window_from.value_or(0));
        const std::uint64_t end =
            std::min<std::uint64_t>(offset + cycles, query.window_to.value_or(UINT64_MAX));
        cycles = static_cast<std::uint32_t>(end - start);
      }
      model.busy[{sample.step.phase, sample.step.epoch}][tile.physical_tile] += cycles;
    }
  }
  return model;
}

quarn_balance::BusyTally tally(const ProfileReport& report, const Query& query) {
  quarn_balance::BusyTally busy(query, report.clock_hz);
  busy.add(report.tiles);
  return busy;
}

// Tiles 7, 2, 5 and an idle 9, listed out of order; five occurrences of phases 0 to 2.
ProfileReport small_profile() {
  const auto tile = [](std::uint32_t number, std::vector<CycleSample> samples) {
    return TileProfile{.physical_tile = number, .samples = std::move(samples)};
  };
  return {
      .clock_hz = 1000,
      .tiles = {
          tile(7, {step(0, 0, 10), step(1, 10, 40), step(2, 40, 45, 0, "a"), step(2, 45, 60, 1)}),
          tile(2, {step(0, 0, 20), step(1, 20, 30), step(1, 30, 35, 2), step(2, 35, 45, 1, "b"),
                   step(2, 45, 50, 1, "c"), step(2, 50, 60, 1, "d")}),
          tile(9, {}), tile(5, {step(0, 0, 20), step(2, 20, 20, 1)})}};
}

}  // namespace

TEST_CASE("the binned matrix sums the busy cells of uneven bins of tiles and occurrences") {
  const ProfileReport report = small_profile();
  const quarn_balance::BusyTally busy = tally(report, {});
  // T = {2, 5, 7, 9} in 3 bins: {2}, {5}, {7, 9}; occurrences (0,0) (1,0) (1,2) (2,0) (2,1)
  // in 2 bins: the first two, the last three.
  const quarn_balance::BusyMatrix matrix = quarn_balance::busy_matrix(busy, 3, 2);
  CHECK(matrix.tiles == 4);
  CHECK(matrix.occurrences == 5);
  CHECK(matrix.tile_bins == std::vector<quarn_balance::TileBin>{{2, 2, 1}, {5, 5, 1}, {7, 9, 2}});
  REQUIRE(matrix.occurrence_bins.size() == 2);
  // (0,0): held 20 by tile 2, work 50; (1,0): held 30 by 7, work 40.
  const quarn_balance::OccurrenceBin& first = matrix.occurrence_bins[0];
  CHECK(std::tuple(first.first_phase, first.first_epoch, first.last_phase, first.last_epoch) ==
        std::tuple(0U, 0U, 1U, 0U));
  CHECK(first.occurrences == 2);
  CHECK(first.held_cycles == 50);
  CHECK(first.work_cycles == 90);
  CHECK(first.idle_cycles == (80 - 50) + (120 - 40));
  CHECK(std::tuple(first.widest_phase, first.widest_epoch, first.widest_holder) ==
        std::tuple(1U, 0U, 7U));
  // (1,2): 5 by 2; (2,0): 5 by 7; (2,1): 2 ran 25, 7 ran 15, 5 ran 0 cycles.
  const quarn_balance::OccurrenceBin& second = matrix.occurrence_bins[1];
  CHECK(second.occurrences == 3);
  CHECK(second.held_cycles == 35);
  CHECK(second.work_cycles == 50);
  CHECK(std::tuple(second.widest_phase, second.widest_epoch, second.widest_holder) ==
        std::tuple(2U, 1U, 2U));
  CHECK(matrix.busy_cycles == std::vector<std::uint64_t>{30, 30, 20, 0, 40, 20});

  // Any bins: never more than asked, at least one, and no more than the items.
  CHECK(quarn_balance::busy_matrix(busy, 0, 0).busy_cycles == std::vector<std::uint64_t>{140});
  const quarn_balance::BusyMatrix whole = quarn_balance::busy_matrix(busy, 100, 100);
  CHECK(whole.tile_bins.size() == 4);
  CHECK(whole.occurrence_bins.size() == 5);
  // Nothing matches: T stays, no occurrence.
  const quarn_balance::BusyMatrix none =
      quarn_balance::busy_matrix(tally(report, {.phases = {9}}), 2, 2);
  CHECK(none.tile_bins.size() == 2);
  CHECK(none.occurrence_bins.empty());
  CHECK(none.busy_cycles.empty());
}

TEST_CASE("random profiles: bins of every size sum the model's cells, split tallies alike") {
  quarn_model::SeededSource source(GENERATE(5U, 6U, 7U));
  for (int round = 0; round < 200; ++round) {
    INFO("round " << round);
    const ProfileReport report = quarn_model::random_report(source, 7, 8);
    const Query query = quarn_model::random_query(source);
    const ModelCells model = model_cells(report, query);
    const std::vector<std::uint32_t> tiles(model.tiles.begin(), model.tiles.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> occurrences;
    for (const auto& [occurrence, cells] : model.busy) occurrences.push_back(occurrence);

    // A tally folded from two runs of tiles gives the same cells as one over all.
    const std::size_t cut = source.below(report.tiles.size() + 1);
    quarn_balance::BusyTally busy(query, report.clock_hz);
    busy.add(std::span(report.tiles).first(cut));
    quarn_balance::BusyTally later(query, report.clock_hz);
    later.add(quarn_package::to_columns(std::span(report.tiles).subspan(cut), report.clock_hz));
    busy.merge(std::move(later));

    const std::size_t tile_bins = 1 + source.below(tiles.size() + 2);
    const std::size_t occurrence_bins = 1 + source.below(occurrences.size() + 2);
    const quarn_balance::BusyMatrix matrix =
        quarn_balance::busy_matrix(busy, tile_bins, occurrence_bins);
    const std::size_t down = std::min(tile_bins, tiles.size());
    const std::size_t across = std::min(occurrence_bins, occurrences.size());
    REQUIRE(matrix.tile_bins.size() == down);
    REQUIRE(matrix.occurrence_bins.size() == across);
    REQUIRE(matrix.busy_cycles.size() == down * across);
    // Each cell against the model's cells of the tiles and occurrences its bins cover.
    std::size_t first_tile = 0;
    for (std::size_t row = 0; row < down; ++row) {
      const quarn_balance::TileBin& tile_bin = matrix.tile_bins[row];
      CHECK(tile_bin.first_tile == tiles[first_tile]);
      CHECK(tile_bin.last_tile == tiles[first_tile + tile_bin.tiles - 1]);
      CHECK(tile_bin.tiles >= tiles.size() / down);
      CHECK(tile_bin.tiles <= tiles.size() / down + 1);
      std::size_t first_occurrence = 0;
      for (std::size_t column = 0; column < across; ++column) {
        const quarn_balance::OccurrenceBin& bin = matrix.occurrence_bins[column];
        CHECK(std::pair(bin.first_phase, bin.first_epoch) == occurrences[first_occurrence]);
        std::uint64_t expected = 0;
        for (std::size_t o = first_occurrence; o < first_occurrence + bin.occurrences; ++o) {
          const auto& cells = model.busy.at(occurrences[o]);
          for (std::size_t t = first_tile; t < first_tile + tile_bin.tiles; ++t) {
            const auto found = cells.find(tiles[t]);
            if (found != cells.end()) expected += found->second;
          }
        }
        CHECK(matrix.busy_cycles[row * across + column] == expected);
        first_occurrence += bin.occurrences;
      }
      CHECK(first_occurrence == occurrences.size());
      first_tile += tile_bin.tiles;
    }
    CHECK(first_tile == tiles.size());
  }
}

TEST_CASE("an occurrence's tiles and the holder's samples") {
  const ProfileReport report = small_profile();
  const quarn_balance::BusyTally busy = tally(report, {});
  // (2,1): tile 2 held with 25 cycles, 7 ran 15, 5 ran a sample of 0 cycles, 9 nothing.
  const std::optional<quarn_balance::OccurrenceTiles> one =
      quarn_balance::occurrence_tiles(busy, 2, 1);
  REQUIRE(one);
  const quarn_balance::BalanceReport answer =
      quarn_balance::balance(report, {.order = quarn_balance::BalanceOrder::Phase});
  CHECK(one->occurrence == answer.occurrences[4]);
  CHECK(one->tiles == std::vector<quarn_balance::TileBusy>{
                          {2, 25, true}, {7, 15, true}, {5, 0, true}, {9, 0, false}});
  CHECK_FALSE(quarn_balance::occurrence_tiles(busy, 2, 2));

  // The holder's samples in (2,1) only, longest first, ties in the profile's order; tile 2's
  // samples of phase 2 in epoch 1 are b (10), c (5) and d (10).
  const std::vector<quarn_package::ProfileColumns> runs = {
      quarn_package::to_columns(std::span(report.tiles).first(2), report.clock_hz),
      quarn_package::to_columns(std::span(report.tiles).subspan(2), report.clock_hz)};
  const quarn_balance::OccurrenceHolder holder{.phase = 2, .epoch = 1, .holder = 2};
  std::vector<std::string> kernels;
  for (const quarn_profile::SampleRecord& sample :
       quarn_balance::holder_samples(runs, {}, holder, 10)) {
    CHECK(sample.physical_tile == 2);
    CHECK(std::pair(sample.phase, sample.epoch) == std::pair(2U, 1U));
    kernels.push_back(sample.kernel);
  }
  CHECK(kernels == std::vector<std::string>{"b", "d", "c"});
  CHECK(quarn_balance::holder_samples(runs, {}, holder, 1).front().kernel == "b");
  // The question's filters apply: a kernel filter keeps c alone.
  const std::vector<quarn_profile::SampleRecord> filtered =
      quarn_balance::holder_samples(runs, {.kernel = "c"}, holder, 10);
  REQUIRE(filtered.size() == 1);
  CHECK(filtered.front().duration == 5);
  CHECK(filtered.front().offset == 45 - 0);
}
