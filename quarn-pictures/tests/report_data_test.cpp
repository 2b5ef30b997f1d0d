#include "report_data.hpp"

#include <catch2/catch.hpp>
#include <numeric>

#include "histogram.hpp"
#include "quarn_generate/generate.hpp"
#include "timeline_bins.hpp"

namespace {

using namespace quarn_pictures::detail;
using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;

TEST_CASE("durations fall into quarter-octave bins whose bounds contain them") {
  struct Case {
    std::uint32_t cycles;
    std::uint32_t bin;
  };
  const Case cases[] = {{0, 0},  {1, 1},  {2, 5},  {3, 7},     {4, 9},     {5, 10},
                        {6, 11}, {7, 12}, {8, 13}, {1023, 40}, {1024, 41}, {4294967295u, 128}};
  for (const Case& c : cases) {
    CAPTURE(c.cycles);
    CHECK(duration_bin(c.cycles) == c.bin);
  }
  for (std::uint32_t cycles :
       {0u, 1u, 2u, 3u, 5u, 17u, 100u, 1000u, 65535u, 65536u, 99999u, 2147483648u, 4294967295u}) {
    CAPTURE(cycles);
    const std::uint32_t bin = duration_bin(cycles);
    CHECK(bin_lower_bound(bin) <= cycles);
    CHECK(cycles < bin_lower_bound(bin + 1));
  }
  CHECK(bin_lower_bound(kHistogramBins) == std::uint64_t{1} << 32);
}

TEST_CASE("a bin goes to the group and the kind that cover most of its cycles") {
  const BinGrid grid = choose_grid(40, 1, 4, 1000);
  REQUIRE(grid.bin_cycles == 10);
  REQUIRE(grid.bin_count == 4);
  const BinnedSample samples[] = {
      {.offset = 0, .duration = 4, .slot = 2, .kind = kKindCompute},
      {.offset = 4, .duration = 6, .slot = 1, .kind = kKindExchange},   // bin 0: slot 1 by 6 to 4
      {.offset = 15, .duration = 10, .slot = 3, .kind = kKindCompute},  // 5 cycles in bins 1 and 2
      {.offset = 25, .duration = 5, .slot = 0, .kind = kKindExchange},  // bin 2: a tie, slot 0 wins
      {.offset = 30, .duration = 0, .slot = 0, .kind = kKindExchange},  // zero cycles: no mark
  };
  const TileBins tile = bin_tile(5, samples, grid);
  CHECK(tile.physical_tile == 5);
  CHECK(tile.slots == std::vector<std::uint8_t>{1, 3, 0, kSlotIdle});
  // Bin 2 is a tie of kinds too, which goes to exchange.
  CHECK(tile.kinds ==
        std::vector<std::uint8_t>{kKindExchange, kKindCompute, kKindExchange, kKindIdle});
}

TEST_CASE("the grid covers the extent in whole cycles and shrinks for many tiles") {
  CHECK(choose_grid(0, 10, 2000, 1000).bin_count == 0);
  const BinGrid short_span = choose_grid(7, 1, 2000, 1'000'000);
  CHECK(short_span.bin_cycles == 1);
  CHECK(short_span.bin_count == 7);
  const BinGrid many_tiles = choose_grid(1'000'000, 1000, 2000, 500'000);
  CHECK(many_tiles.bin_count == 500);
  CHECK(many_tiles.bin_cycles * many_tiles.bin_count >= 1'000'000);
}

TEST_CASE("histograms and bins account for every matching sample") {
  const ProfileReport report =
      quarn_generate::generate_profile({.tiles = 5, .samples_per_tile = 400, .seed = 9});
  quarn_profile::Query question;
  question.limit = 3;
  question.tiles = {0, 2, 3};
  const quarn_profile::QueryReport answer = quarn_profile::query(report, question);
  const ReportData data = collect_report_data(report, question, answer, 300);
  REQUIRE(data.histograms.size() == answer.groups.size());
  for (std::size_t row = 0; row < answer.groups.size(); ++row) {
    const auto& counts = data.histograms[row];
    CHECK(std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}) ==
          answer.groups[row].sample_count);
    CHECK(counts[duration_bin(answer.groups[row].maximum_cycles)] > 0);
  }
  REQUIRE(data.tiles.size() == 3);
  CHECK(data.tiles[0].physical_tile == 0);
  CHECK(data.tiles[2].physical_tile == 3);
  CHECK(data.grid.bin_count <= 300);
  std::uint64_t latest = 0;
  for (const auto& group : answer.groups) latest = std::max(latest, group.last_offset);
  CHECK(data.end_cycles >= latest);
  for (const TileBins& tile : data.tiles) {
    CHECK(tile.slots.size() == data.grid.bin_count);
    for (const std::uint8_t slot : tile.slots) {
      CHECK((slot < answer.groups.size() || slot == kSlotOther || slot == kSlotIdle));
    }
  }
}

}  // namespace
