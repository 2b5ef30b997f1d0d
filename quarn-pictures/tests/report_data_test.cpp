/*
 * These tests check how samples turn into the figures behind the report page: durations counted in
 * histogram bins, cycles painted onto a grid of time bins per tile, and matching samples assigned
 * to rows of the answer. The first three cases use small inputs worked out by hand. The last two
 * run generated profiles through the query engine first, because both `collect_report_data` and
 * `ReportRows` take the question together with its answer. The engine's counts and groups then
 * serve as the reference for what was collected.
 */
#include "report_data.hpp"

#include <catch2/catch.hpp>
#include <numeric>
#include <tuple>
#include <vector>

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
  // Bin 0 is for zero cycles alone, and from 1 upwards each doubling takes four bins. So 1, 2, 4
  // and 8 open bins 1, 5, 9 and 13, and 1024, which is ten doublings, opens bin 1 + 4 * 10 = 41.
  // Within the octave from 4 to 8 the quarters are one cycle wide, so 5, 6 and 7 take bins 10, 11
  // and 12.
  const Case cases[] = {{0, 0},  {1, 1},  {2, 5},  {3, 7},     {4, 9},     {5, 10},
                        {6, 11}, {7, 12}, {8, 13}, {1023, 40}, {1024, 41}, {4294967295u, 128}};
  for (const Case& c : cases) {
    CAPTURE(c.cycles);
    CHECK(duration_bin(c.cycles) == c.bin);
  }
  // Bins are half open: the lower bound belongs to the bin and the next bin's bound does not. The
  // values include both sides of a power of two, 65535 and 65536, where a slip of one bin would
  // show.
  for (std::uint32_t cycles :
       {0u, 1u, 2u, 3u, 5u, 17u, 100u, 1000u, 65535u, 65536u, 99999u, 2147483648u, 4294967295u}) {
    CAPTURE(cycles);
    const std::uint32_t bin = duration_bin(cycles);
    CHECK(bin_lower_bound(bin) <= cycles);
    CHECK(cycles < bin_lower_bound(bin + 1));
  }
  // The bound just past the last bin is 2^32, one more than the longest 32-bit duration, so no
  // duration falls outside the histogram. It needs a 64-bit type, as it would wrap to 0 in 32
  // bits.
  CHECK(bin_lower_bound(kHistogramBins) == std::uint64_t{1} << 32);
}

TEST_CASE("a bin goes to the group and the kind that cover most of its cycles") {
  // An extent of 40 cycles with at most 4 bins gives bins of 10 cycles: 0 to 10, 10 to 20, 20 to
  // 30 and 30 to 40.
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
  // Bin 1 has five empty cycles and five of slot 3 and still shows slot 3, so uncovered time does
  // not compete with samples. Bin 3 is touched only by the sample of zero cycles and stays idle.
  CHECK(tile.slots == std::vector<std::uint8_t>{1, 3, 0, kSlotIdle});
  // Bin 2 is a tie of kinds too, which goes to exchange.
  CHECK(tile.kinds ==
        std::vector<std::uint8_t>{kKindExchange, kKindCompute, kKindExchange, kKindIdle});
}

TEST_CASE("the grid covers the extent in whole cycles and shrinks for many tiles") {
  CHECK(choose_grid(0, 10, 2000, 1000).bin_count == 0);
  // A bin is never narrower than one cycle, so 7 cycles give 7 bins although 2000 are allowed.
  const BinGrid short_span = choose_grid(7, 1, 2000, 1'000'000);
  CHECK(short_span.bin_cycles == 1);
  CHECK(short_span.bin_count == 7);
  // The last argument caps the bins of all tiles together: 500,000 over 1000 tiles leaves 500 for
  // each, below the 2000 allowed for a single tile. The bins must then be at least 2000 cycles
  // wide to reach the end of the extent.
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
    // The sum alone would also hold if samples were counted in the wrong bins. The longest
    // duration of the group must have left a count in its own bin.
    CHECK(counts[duration_bin(answer.groups[row].maximum_cycles)] > 0);
  }
  // Only the tiles asked for are kept, so position 2 holds tile 3, not tile 2.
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
      // The limit of 3 can leave matching groups without a row of their own, so a bin may also
      // carry the slot for the others.
      CHECK((slot < answer.groups.size() || slot == kSlotOther || slot == kSlotIdle));
    }
  }
}

// The readings walk with the engine's own walk; here each matching sample
// they see is checked against the plain rule: the tile's base, the offset and
// duration modulo 2^32, matches_query and group_key, on tiles that wrap their
// counters, one empty tile, a physical number met twice, and filters of every
// sort.
TEST_CASE("the readings see every matching sample as the plain rule places, tests and groups it") {
  quarn_generate::GenerateOptions options{.tiles = 9, .samples_per_tile = 300, .seed = 5};
  options.shape = *quarn_generate::named_shape("realistic");
  ProfileReport report = quarn_generate::generate_profile(options);
  report.tiles[3].samples.clear();
  report.tiles[6].physical_tile = report.tiles[1].physical_tile;
  // A counter that wraps inside the tile, and a sample whose end reads below its start.
  const std::uint32_t shift = report.tiles[2].samples.front().start_cycle + 1000;
  for (CycleSample& sample : report.tiles[2].samples) {
    sample.start_cycle -= shift;
    sample.end_cycle -= shift;
  }
  // An end 5 below the start reads modulo 2^32 as a duration of 4294967291 cycles.
  report.tiles[4].samples[7].end_cycle = report.tiles[4].samples[7].start_cycle - 5;

  // The pointer and the reference below point into the report's samples, so the tiles must not be
  // changed from here on.
  const CycleSample* with_metadata = nullptr;
  for (const CycleSample& sample : report.tiles[0].samples) {
    if (!sample.step.metadata.empty()) with_metadata = &sample;
  }
  REQUIRE(with_metadata != nullptr);
  const quarn_package::ProfileStep& step = report.tiles[0].samples[10].step;
  using quarn_profile::GroupBy;
  // The filter texts are taken from real samples of tile 0, so those questions have something to
  // match whatever names the generator produces.
  std::vector<quarn_profile::Query> questions{
      {.limit = 4},
      {.group_by = GroupBy::Tile, .tiles = {0, 2, report.tiles[1].physical_tile}},
      {.group_by = GroupBy::Phase, .kind = quarn_profile::StepKind::Compute, .limit = 7},
      {.group_by = GroupBy::Operation, .operation_contains = step.operation.substr(0, 3)},
      {.group_by = GroupBy::Kind, .kernel = step.kernel},
      {.group_by = GroupBy::Phase, .phases = {0, 1, 2, step.phase}, .at_offset = 40'000},
      {.metadata = {{.name = with_metadata->step.metadata[0].name}}},
      {.group_by = GroupBy::Operation,
       .metadata = {{.name = with_metadata->step.metadata[0].name,
                     .value = with_metadata->step.metadata[0].value}},
       .limit = 2},
      {.kernel = "a kernel that no sample runs"},
  };
  using Fact = std::tuple<std::size_t, std::size_t, std::uint64_t, std::uint32_t, std::uint32_t>;
  for (std::size_t number = 0; number < questions.size(); ++number) {
    CAPTURE(number);
    const quarn_profile::Query& question = questions[number];
    const quarn_profile::QueryReport answer = quarn_profile::query(report, question);
    std::vector<Fact> expected;
    for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
      const quarn_package::TileProfile& profile = report.tiles[tile];
      for (std::size_t index = 0; index < profile.samples.size(); ++index) {
        const CycleSample& sample = profile.samples[index];
        // The subtraction wraps in 32 bits before it is widened. With a first start of 4294966296,
        // a sample starting at 200 lies at offset 1200; widening first would give a huge offset
        // instead.
        const std::uint64_t offset =
            static_cast<std::uint32_t>(sample.start_cycle - profile.samples.front().start_cycle);
        const std::uint32_t cycles = quarn_profile::duration(sample);
        if (!quarn_profile::matches_query(question, profile.physical_tile, sample, offset, cycles))
          continue;
        const std::string name =
            quarn_profile::group_key(question.group_by, profile.physical_tile, sample).name;
        // This value stays when the sample's group is not among the answer's rows, as happens when
        // the limit cuts the group off. The sample must still be visited, only without a row.
        std::uint32_t row = ReportRows::kNoRow;
        for (std::uint32_t candidate = 0; candidate < answer.groups.size(); ++candidate) {
          if (answer.groups[candidate].name == name) row = candidate;
        }
        expected.emplace_back(tile, index, offset, cycles, row);
      }
    }
    // The expectation is first held against the engine's own count, so a mistake in the plain rule
    // here is not blamed on the walk.
    CHECK(expected.size() == answer.matched_sample_count);
    const ReportRows rows(question, answer);
    std::vector<Fact> seen;
    // `expected` was filled by tile position and then by sample index, so comparing the vectors
    // also checks the visiting order and that no sample comes twice.
    rows.visit(report.tiles, [&](const quarn_profile::Match& match, std::uint32_t row) {
      // The tile is looked up by position because positions 1 and 6 share a physical number, which
      // cannot tell them apart.
      const quarn_package::TileProfile& tile = report.tiles[match.tile_position];
      CHECK(match.physical_tile == tile.physical_tile);
      CHECK((match.kind == quarn_profile::StepKind::Compute) ==
            (tile.samples[match.index].step.kind == quarn_package::ProfileStepKind::Compute));
      seen.emplace_back(match.tile_position, match.index, match.offset, match.duration, row);
    });
    CHECK(seen == expected);
    // The same profile as columns: the texts decided by pool number.
    std::vector<Fact> seen_in_columns;
    rows.visit(quarn_package::to_columns(report),
               [&](const quarn_profile::Match& match, std::uint32_t row) {
                 CHECK(match.physical_tile == report.tiles[match.tile_position].physical_tile);
                 seen_in_columns.emplace_back(match.tile_position, match.index, match.offset,
                                              match.duration, row);
               });
    CHECK(seen_in_columns == expected);
  }
}

}  // namespace
