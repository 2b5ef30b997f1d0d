/*
 * Checks how samples are sorted into named groups and what each group adds up, by running small
 * hand-built profiles through group_key, query and the match walks. The early cases fix the group
 * names and show that the name alone decides membership. The middle ones work out cycle totals and
 * offsets by hand. The last one runs the same tiles through visit_matches over rows, visit_matches
 * over columns and MatchWalk, and requires matches that agree field by field, including the group
 * number. There the group tables have to outlive the single runs, because numbering continues from
 * one run to the next.
 */
#include <catch2/catch.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "test_support.hpp"
#include "visit.hpp"

namespace {

using namespace quarn_test;
using quarn_profile::group_key;
using quarn_profile::GroupBy;
using quarn_profile::GroupKey;
using quarn_profile::Query;
using quarn_profile::query;

TEST_CASE("group_key names the group and its dimensions for every grouping") {
  const CycleSample sample = timed(0, 1,
                                   ProfileStep{.phase = 3,
                                               .epoch = 12,
                                               .operation = "copy rows",
                                               .kind = ProfileStepKind::Exchange,
                                               .kernel = "add"});
  // Only the kind is set, so this sample shows the names built from defaults: an empty kernel
  // becomes "(no kernel)", an empty operation stays an empty name, and phase and epoch both read
  // 0.
  const CycleSample bare = timed(0, 1, ProfileStep{.kind = ProfileStepKind::Compute});
  struct Case {
    GroupBy group_by;
    std::uint32_t tile;
    // A reference, so the samples above must stay alive for as long as the table is used.
    const CycleSample& sample;
    GroupKey expected;
  };
  // Phase names are written phase/epoch, so phase 3 in epoch 12 gives "phase 3/12". The tile
  // number comes from the separate argument, not from the sample, which is why one sample serves
  // tiles 0, 1216 and the largest 32-bit value.
  const Case cases[] = {
      {GroupBy::Kind, 1, sample, {"exchange", {}}},
      {GroupBy::Kind, 1, bare, {"compute", {}}},
      {GroupBy::Kernel, 1, sample, {"add", {}}},
      {GroupBy::Kernel, 1, bare, {"(no kernel)", {}}},
      {GroupBy::Operation, 1, sample, {"copy rows", {}}},
      {GroupBy::Operation, 1, bare, {"", {}}},
      {GroupBy::Phase, 1, sample, {"phase 3/12", {{"epoch", "12"}, {"phase", "3"}}}},
      {GroupBy::Phase, 1, bare, {"phase 0/0", {{"epoch", "0"}, {"phase", "0"}}}},
      {GroupBy::Tile, 1216, sample, {"tile 1216", {{"physicalTile", "1216"}}}},
      {GroupBy::Tile, 0, sample, {"tile 0", {{"physicalTile", "0"}}}},
      {GroupBy::Tile, 4294967295U, sample, {"tile 4294967295", {{"physicalTile", "4294967295"}}}},
  };
  for (const Case& c : cases) {
    CAPTURE(static_cast<int>(c.group_by), c.expected.name);
    CHECK(group_key(c.group_by, c.tile, c.sample) == c.expected);
  }
  // Many tests below pass a plain Query{} and expect kernel groups, so they lean on this default.
  CHECK(GroupBy{} == GroupBy::Kernel);
}

// Keeps the order of the report, so comparing the result with a literal list checks the sorting as
// well as the names.
std::vector<std::string> group_names(const quarn_profile::QueryReport& report) {
  std::vector<std::string> names;
  for (const auto& group : report.groups) names.push_back(group.name);
  return names;
}

TEST_CASE("samples fall into groups by name alone") {
  SECTION("an empty kernel and the literal text (no kernel) share one group") {
    const auto result = query(
        one_tile(1, {timed(0, 5, compute("")), timed(5, 10, compute("(no kernel)"))}), Query{});
    REQUIRE(group_names(result) == std::vector<std::string>{"(no kernel)"});
    CHECK(result.groups[0].sample_count == 2);
  }
  // Without the separator both would read "123" and merge. The slash also decides the order
  // checked here: '/' sorts before '2', so "phase 1/23" comes ahead of "phase 12/3".
  SECTION("the slash keeps phase 12/3 apart from phase 1/23") {
    const auto result =
        query(one_tile(1, {timed(0, 5, compute("k", 12, 3)), timed(5, 10, compute("k", 1, 23))}),
              Query{.group_by = GroupBy::Phase, .sort_by = quarn_profile::SortBy::Name});
    CHECK(group_names(result) == std::vector<std::string>{"phase 1/23", "phase 12/3"});
    CHECK(result.groups[0].dimensions ==
          std::map<std::string, std::string>{{"epoch", "23"}, {"phase", "1"}});
  }
  // Tile 4 appears in two separate entries, with durations 5 and 7, and tile 5 lies between them.
  // The entries must still merge into one group with two samples but a tile count of 1.
  SECTION("the same physical tile listed twice is one tile group") {
    ProfileReport report{.clock_hz = 1};
    report.tiles.push_back({.physical_tile = 4, .samples = {timed(0, 5)}});
    report.tiles.push_back({.physical_tile = 5, .samples = {timed(0, 6)}});
    report.tiles.push_back({.physical_tile = 4, .samples = {timed(0, 7)}});
    const auto by_tile = query(report, Query{.group_by = GroupBy::Tile});
    REQUIRE(group_names(by_tile) == std::vector<std::string>{"tile 4", "tile 5"});
    CHECK(by_tile.groups[0].sample_count == 2);
    CHECK(by_tile.groups[0].tile_count == 1);
    // All three samples share one kernel, so a single group spans three entries. Its tile count is
    // 2 because physical tiles are counted, not entries.
    const auto by_kernel = query(report, Query{});
    CHECK(by_kernel.groups.at(0).tile_count == 2);
  }
}

// Short names are told apart by words loaded from both ends of the text and
// long ones by a hash and their bytes: every length and every byte position
// must still keep two names apart, whether or not the samples alternate.
TEST_CASE("names differing in a single byte at any position are different groups") {
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string base(length, 'k');
    std::vector<CycleSample> samples;
    std::uint32_t start = 0;
    for (std::size_t position = 0; position < length; ++position) {
      std::string other = base;
      // 'j' and 'k' differ in one bit, the smallest change a comparison could miss. The zero byte
      // at odd positions checks that a name is not cut off at an embedded terminator.
      other[position] = position % 2 == 0 ? 'j' : '\0';
      // This order makes neighbouring samples both change and repeat their name: base to other,
      // other to other, other to base, and then base to base as the next position starts. A
      // shortcut that reuses the previous sample's group is therefore tried both ways.
      for (const std::string& name : {base, other, other, base}) {
        samples.push_back(timed(start, start + 1, compute(name)));
        ++start;
      }
    }
    samples.push_back(timed(start, start + 1, compute(base.substr(0, length - 1))));
    const auto result = query(one_tile(1, samples), Query{});
    CAPTURE(length);
    // The base name, one variant per position, and the name one byte shorter
    // (the empty name of length 1 reads as "(no kernel)").
    REQUIRE(result.groups.size() == length + 2);
    // Each position adds the base twice and its variant twice, and the shorter name comes once.
    // For length 3 that is 6 + 3 * 2 + 1 = 13 samples in 5 groups. At length 1 the shorter name
    // shows as "(no kernel)", whose size is not 1, so it still falls to the last branch.
    for (const auto& group : result.groups) {
      CHECK(group.sample_count == (group.name == base            ? 2 * length
                                   : group.name.size() == length ? 2
                                                                 : 1));
    }
  }
}

TEST_CASE("a group accumulates per-phase maxima, work, tiles and the offsets of its samples") {
  // Offsets count from each tile's own first sample, so raw starts 100 and 200 both become 0. The
  // windows are then 0 to 20 and 0 to 30: the phase costs the longer one, 30, while work adds both
  // to 50.
  SECTION("two tiles side by side in one phase") {
    ProfileReport report{.clock_hz = 1'000'000'000};
    report.tiles.push_back({.physical_tile = 2, .samples = {timed(100, 120, compute("add"))}});
    report.tiles.push_back({.physical_tile = 3, .samples = {timed(200, 230, compute("add"))}});
    const auto result = query(report, Query{});
    const auto& group = result.groups.at(0);
    CHECK(group.tile_count == 2);
    CHECK(group.phase_count == 1);
    CHECK(group.phase_cycles == 30);
    CHECK(group.work_cycles == 50);
    CHECK(group.first_offset == 0);
    CHECK(group.last_offset == 30);
  }
  SECTION("the longest duration of a (phase, epoch) counts, in either order") {
    // Running both orders shows that the maximum is neither the first nor the last duration seen:
    // 70 wins each time, while work stays 50 + 70 = 120.
    for (const auto& [first, second] : {std::pair{50U, 70U}, std::pair{70U, 50U}}) {
      const auto result = query(
          one_tile(1, {timed(0, first, compute("k")), timed(first, first + second, compute("k"))}),
          Query{});
      const auto& group = result.groups.at(0);
      CHECK(group.phase_cycles == 70);
      CHECK(group.work_cycles == 120);
      CHECK(group.tile_count == 1);
    }
  }
  // The pair is ordered, so swapping phase and epoch gives another occurrence. Each contributes
  // its own maximum, 10 + 20 = 30.
  SECTION("(1, 0) and (0, 1) are two phase occurrences") {
    const auto result =
        query(one_tile(1, {timed(0, 10, compute("k", 1, 0)), timed(10, 30, compute("k", 0, 1))}),
              Query{});
    const auto& group = result.groups.at(0);
    CHECK(group.phase_count == 2);
    CHECK(group.phase_cycles == 30);
  }
  // Phase 1 runs for 40 and later for 10, with phase 2 in between. Its maximum stays 40, so the
  // total is 40 + 10 = 50; treating the return as a new occurrence would give 60 and a count of 3.
  SECTION("a phase occurrence that returns later keeps its maximum") {
    const auto result =
        query(one_tile(1, {timed(0, 40, compute("k", 1)), timed(40, 50, compute("k", 2)),
                           timed(50, 60, compute("k", 1))}),
              Query{});
    const auto& group = result.groups.at(0);
    CHECK(group.phase_count == 2);
    CHECK(group.phase_cycles == 50);
  }
  // Tile 1 is listed first and has "k" at offset 100, while tile 2 has it at 0. The smallest
  // offset must therefore be updated by later tiles, not taken from the first match. Sorting by
  // name puts "k" ahead of "other", at index 0.
  SECTION("first_offset is the smallest offset even when the group starts later on the timeline") {
    ProfileReport report{.clock_hz = 1};
    report.tiles.push_back(
        {.physical_tile = 1,
         .samples = {timed(0, 10, compute("other")), timed(100, 110, compute("k"))}});
    report.tiles.push_back({.physical_tile = 2, .samples = {timed(0, 50, compute("k"))}});
    const auto result = query(report, Query{.sort_by = quarn_profile::SortBy::Name});
    const auto& group = result.groups.at(0);
    REQUIRE(group.name == "k");
    CHECK(group.first_offset == 0);
    CHECK(group.last_offset == 110);
  }
  SECTION("a zero-duration sample raises last_offset to its offset and adds no work") {
    const auto result =
        query(one_tile(1, {timed(0, 5, compute("k")), timed(90, 90, compute("k"))}), Query{});
    const auto& group = result.groups.at(0);
    CHECK(group.last_offset == 90);
    CHECK(group.work_cycles == 5);
    CHECK(group.sample_count == 2);
  }
}

// The walk the pictures use: each matching sample with the offset and
// duration the engine gives it and the number of its group, numbered in order
// of first appearance, whose key is group_key's. The table of groups lives on
// from one walk to the next, as a run of tiles after another. The same runs as
// columns, each with a pool of its own, give the very same matches and groups.
TEST_CASE("visit_matches numbers the groups of the matching samples as group_key names them") {
  ProfileReport report{.clock_hz = 1};
  // The cycle counter wraps inside this tile. Starting at 4294967000, the sample at 200 lies 296 +
  // 200 = 496 cycles in. An end below its start, as in (200, 90), is also read modulo 2^32.
  report.tiles.push_back(
      {.physical_tile = 7,
       .samples = {timed(4294967000u, 100, compute("a", 1)), timed(200, 90, compute("", 2, 1)),
                   timed(300, 400, compute("a", 1))}});
  // A tile without samples must yield no match, yet it still takes up a position in the run. The
  // same physical tile follows in a second entry.
  report.tiles.push_back({.physical_tile = 3, .samples = {}});
  report.tiles.push_back(
      {.physical_tile = 3,
       .samples = {timed(10, 20, compute("b", 2, 1)), timed(20, 30, {.phase = 1, .operation = "x"}),
                   timed(35, 5, compute("a", 2, 1))}});
  const std::span<const TileProfile> tiles(report.tiles);
  using quarn_profile::Match;
  // Group numbers can be compared between separate tables because each numbers its groups by first
  // appearance over the same sequence.
  const auto same = [](const Match& a, const Match& b) {
    return a.tile_position == b.tile_position && a.physical_tile == b.physical_tile &&
           a.index == b.index && a.offset == b.offset && a.duration == b.duration &&
           a.kind == b.kind && a.group == b.group;
  };
  for (const GroupBy group_by :
       {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase, GroupBy::Tile}) {
    CAPTURE(static_cast<int>(group_by));
    // These filters are set but admit all six samples, so both runs contribute to the numbering.
    const Query question{.group_by = group_by, .tiles = {3, 7}, .phases = {1, 2}};
    const quarn_profile::detail::SampleFilter filter(question);
    quarn_profile::detail::MatchGroups groups(group_by);
    quarn_profile::detail::MatchGroups column_groups(group_by);
    quarn_profile::MatchWalk walk(question, quarn_profile::MatchWalk::Groups::Find);
    std::uint64_t matches = 0;
    std::size_t numbered = 0;
    // The first run holds tile 7 and the empty entry, the second only the last entry. A match's
    // tile_position counts within its run, which is why it indexes run and not the whole report.
    for (const auto run : {tiles.first(2), tiles.subspan(2)}) {
      std::vector<Match> seen;
      quarn_profile::detail::visit_matches(run, filter, &groups, [&](const Match& match) {
        const TileProfile& tile = run[match.tile_position];
        const quarn_package::CycleSample& sample = tile.samples.at(match.index);
        CHECK(match.physical_tile == tile.physical_tile);
        CHECK((match.kind == quarn_profile::StepKind::Compute) ==
              (sample.step.kind == quarn_package::ProfileStepKind::Compute));
        // Narrowing to 32 bits undoes the integer promotion rules and keeps the difference modulo
        // 2^32, so it stays right across a counter wrap.
        CHECK(match.offset ==
              static_cast<std::uint32_t>(sample.start_cycle - tile.samples.front().start_cycle));
        CHECK(match.duration == quarn_profile::duration(sample));
        if (match.group == numbered) ++numbered;  // a new group takes the next number
        // Grouped by kernel, the first run numbers "a" 0 and "(no kernel)" 1; the second adds "b"
        // as 2 and must reuse 1 and 0 for the others.
        REQUIRE(match.group < numbered);
        CHECK(groups.key(match.group) == group_key(group_by, tile.physical_tile, sample));
        seen.push_back(match);
        ++matches;
      });
      std::size_t next = 0;
      quarn_profile::detail::visit_matches(quarn_package::to_columns(run, report.clock_hz), filter,
                                           &column_groups, [&](const Match& match) {
                                             REQUIRE(next < seen.size());
                                             CHECK(same(match, seen[next++]));
                                           });
      // The callback only checks the matches it receives, so this catches a column walk that ends
      // early.
      CHECK(next == seen.size());
      // The public walk hands out the same matches, numbered alike.
      std::vector<Match> walked;
      walk.visit(run, [&](std::span<const Match> batch) {
        CHECK(!batch.empty());
        walked.insert(walked.end(), batch.begin(), batch.end());
      });
      REQUIRE(walked.size() == seen.size());
      for (std::size_t index = 0; index < seen.size(); ++index)
        CHECK(same(walked[index], seen[index]));
    }
    const auto answer = query(report, question);
    CHECK(matches == answer.matched_sample_count);
    CHECK(groups.size() == numbered);
    CHECK(walk.group_count() == numbered);
    REQUIRE(groups.size() == answer.groups.size());
    REQUIRE(column_groups.size() == groups.size());
    // Tables are compared with each other by group number. The query's report is compared only by
    // count, since its groups may be sorted differently.
    for (std::size_t group = 0; group < groups.size(); ++group) {
      CHECK(groups.name(group) == groups.key(group).name);
      CHECK(column_groups.key(group) == groups.key(group));
      CHECK(walk.group_name(group) == groups.name(group));
    }
  }
}

}  // namespace
