/*
 * Checks the statistics a query computes for each group, and the order and number of the rows it
 * returns. Percentiles are pinned first on hand-made sorted lists, then serve as the reference for
 * what the query gives on unsorted durations. Many of the statistics cases go through summary_of,
 * which turns durations into a one-tile report and hands back its single group, while
 * ordered_names exercises compare_groups on loose rows without a query. The last case runs whole
 * queries to show that the limit cuts rows after they are ordered.
 */
#include <catch2/catch.hpp>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace quarn_test;
using quarn_profile::compare_groups;
using quarn_profile::GroupSummary;
using quarn_profile::percentile;
using quarn_profile::Query;
using quarn_profile::query;
using quarn_profile::SortBy;

// The expected values fit the zero-based index (n - 1) * percentage / 100, rounded down. Ten
// values at 95 give 9 * 95 / 100 = 8.55, so index 8, which holds 9; a pair at 95 gives 0.95, so
// index 0 and still the first value. An empty list gives 0.
TEST_CASE("percentile takes the lower nearest rank and never interpolates") {
  std::vector<std::uint32_t> one_to_ten(10), one_to_21(21);
  std::iota(one_to_ten.begin(), one_to_ten.end(), 1U);
  std::iota(one_to_21.begin(), one_to_21.end(), 1U);
  const std::vector<std::uint32_t> pair{20, 30};
  const std::vector<std::uint32_t> empty;
  struct Case {
    // Held by reference, so the lists above must outlive the table of cases.
    const std::vector<std::uint32_t>& sorted;
    std::uint64_t percentage;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {empty, 50, 0},
      {pair, 50, 20},
      {pair, 95, 20},
      {pair, 100, 30},
      {one_to_ten, 50, 5},
      {one_to_ten, 95, 9},
      {one_to_ten, 0, 1},
      {one_to_21, 50, 11},
      {one_to_21, 95, 20},
      {one_to_21, 100, 21},
      // Beyond 100 reads as 100 rather than leaving the list.
      {one_to_ten, 101, 10},
      {one_to_ten, UINT64_MAX, 10},
  };
  for (const Case& c : cases) {
    CAPTURE(c.sorted.size(), c.percentage);
    CHECK(percentile(c.sorted, c.percentage) == c.expected);
  }
}

// Builds a report whose only group "k" holds samples of the given durations,
// each in its own phase.
GroupSummary summary_of(const std::vector<std::uint32_t>& durations) {
  std::vector<CycleSample> samples;
  std::uint32_t start = 0;
  std::uint32_t phase = 0;
  for (const std::uint32_t d : durations) {
    // Samples lie end to end: {1, 2} becomes 0 to 1 in phase 0 and 1 to 3 in phase 1.
    samples.push_back(timed(start, start + d, compute("k", phase++)));
    start += d;
  }
  const auto result = query(one_tile(1, samples), Query{});
  // REQUIRE ends the test case on failure, so groups[0] is read only when that element exists.
  REQUIRE(result.groups.size() == 1);
  return result.groups[0];
}

TEST_CASE("a summary's statistics come from the group's durations") {
  SECTION("one sample of 7 cycles") {
    const GroupSummary s = summary_of({7});
    CHECK((s.p50_cycles == 7 && s.p95_cycles == 7 && s.maximum_cycles == 7));
    CHECK(s.mean_cycles == 7.0);
    CHECK(s.average_active_tiles == 1.0);
  }
  SECTION("durations 1 and 2 have a true mean") {
    // 3 cycles over 2 samples; an integer division would give 1.
    CHECK(summary_of({1, 2}).mean_cycles == 1.5);
  }
  SECTION("durations 1 to 21, in any order") {
    std::vector<std::uint32_t> durations(21);
    std::iota(durations.begin(), durations.end(), 1U);
    // The expected values hold for whatever order the shuffle yields, so they do not depend on the
    // library's algorithm.
    std::shuffle(durations.begin(), durations.end(), std::mt19937(7));
    const GroupSummary s = summary_of(durations);
    CHECK(s.p50_cycles == 11);
    CHECK(s.p95_cycles == 20);
    CHECK(s.maximum_cycles == 21);
    CHECK(s.sample_count == 21);
  }
  SECTION("all durations 0: no division by zero") {
    const GroupSummary s = summary_of({0, 0, 0});
    CHECK(s.phase_cycles == 0);
    // Work over phase cycles would be 0 / 0 here, a NaN, which compares unequal to 0.0.
    CHECK(s.average_active_tiles == 0.0);
    CHECK(s.mean_cycles == 0.0);
    CHECK((s.p50_cycles == 0 && s.p95_cycles == 0 && s.maximum_cycles == 0));
  }
  SECTION("selection gives the sorted list's values, duplicates included") {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
      // At least one duration, so back() below has an element; with values from 0 to 5, any list
      // longer than six must hold duplicates.
      std::vector<std::uint32_t> durations(1 + random() % 60U);
      for (auto& d : durations) d = static_cast<std::uint32_t>(random() % 6);
      const GroupSummary s = summary_of(durations);
      // Sorted only after summary_of has taken the random order, because percentile expects a
      // sorted list.
      std::sort(durations.begin(), durations.end());
      CAPTURE(durations);
      CHECK(s.p50_cycles == percentile(durations, 50));
      CHECK(s.p95_cycles == percentile(durations, 95));
      CHECK(s.maximum_cycles == durations.back());
    }
  }
  SECTION("the parallel scenario's row, field by field") {
    ProfileReport report{.clock_hz = 1'000'000'000};
    report.tiles.push_back({.physical_tile = 2, .samples = {timed(100, 120, compute("add"))}});
    report.tiles.push_back({.physical_tile = 3, .samples = {timed(200, 230, compute("add"))}});
    // On their own timelines the tiles run 0 to 20 and 0 to 30. The shared phase therefore lasts
    // 30 cycles, the longer of the two, while work adds up to 50 and the mean is 25. With two
    // samples, p95 is still the lower one, 20.
    const GroupSummary expected{.name = "add",
                                .sample_count = 2,
                                .tile_count = 2,
                                .phase_count = 1,
                                .phase_cycles = 30,
                                .phase_ms = 3e-05,
                                .work_cycles = 50,
                                .average_active_tiles = 50.0 / 30.0,
                                .mean_cycles = 25.0,
                                .p50_cycles = 20,
                                .p95_cycles = 20,
                                .maximum_cycles = 30,
                                .first_offset = 0,
                                .last_offset = 30};
    CHECK(query(report, Query{}).groups == std::vector<GroupSummary>{expected});
    // Pins the exact double as a literal, independent of the division written in the expected row.
    CHECK(query(report, Query{}).groups.at(0).average_active_tiles == 1.6666666666666667);
  }
  SECTION("a clock rate of 0 gives 0.0 ms") {
    // 9 cycles at 0 Hz would otherwise divide by zero and give infinity.
    CHECK(query(one_tile(1, {timed(0, 9)}, 0), Query{}).groups.at(0).phase_ms == 0.0);
  }
}

std::vector<std::string> ordered_names(std::vector<GroupSummary> rows, SortBy sort_by) {
  // The `< 0` turns the three-way result into the strict ordering std::sort requires: equal rows
  // must compare false both ways.
  std::sort(rows.begin(), rows.end(),
            [&](const auto& l, const auto& r) { return compare_groups(sort_by, l, r) < 0; });
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

// Numeric keys put the largest first, but names ascend: with 30, 30 and 50 phase cycles, c leads
// and the tie is settled as a before b.
TEST_CASE("compare_groups orders by the chosen key, then by name bytes") {
  using Names = std::vector<std::string>;
  const std::vector<GroupSummary> by_phase{{.name = "b", .phase_cycles = 30},
                                           {.name = "a", .phase_cycles = 30},
                                           {.name = "c", .phase_cycles = 50}};
  CHECK(ordered_names(by_phase, SortBy::PhaseCycles) == Names{"c", "a", "b"});
  const std::vector<GroupSummary> by_samples{{.name = "x", .sample_count = 3},
                                             {.name = "y", .sample_count = 5}};
  CHECK(ordered_names(by_samples, SortBy::Samples) == Names{"y", "x"});
  const std::vector<GroupSummary> by_work{{.name = "b", .work_cycles = 9},
                                          {.name = "a", .work_cycles = 9},
                                          {.name = "c", .work_cycles = 1}};
  CHECK(ordered_names(by_work, SortBy::WorkCycles) == Names{"a", "b", "c"});
  const std::vector<GroupSummary> by_maximum{{.name = "a", .maximum_cycles = 1},
                                             {.name = "b", .maximum_cycles = 4}};
  CHECK(ordered_names(by_maximum, SortBy::MaximumCycles) == Names{"b", "a"});
  const std::vector<GroupSummary> tiles{
      {.name = "tile 9"}, {.name = "tile 10"}, {.name = "tile 2"}};
  // Digits are not read as numbers: '1' sorts before '2', so tile 10 precedes tile 2.
  CHECK(ordered_names(tiles, SortBy::Name) == Names{"tile 10", "tile 2", "tile 9"});
  // Bytes, not characters: a proper prefix first, upper case before lower
  // case, and UTF-8 lead bytes (above 0x7f) after ASCII.
  const std::vector<GroupSummary> bytes{{.name = "add"}, {.name = "\xc3\xa9t\xc3\xa9"},
                                        {.name = "Add"}, {.name = "(no kernel)"},
                                        {.name = "ad"},  {.name = ""}};
  // Bytes must compare as unsigned; where char is signed, 0xc3 would be negative and sort ahead of
  // ASCII.
  CHECK(ordered_names(bytes, SortBy::Name) ==
        Names{"", "(no kernel)", "Add", "ad", "add", "\xc3\xa9t\xc3\xa9"});
  CHECK(compare_groups(SortBy::Name, {.name = "a"}, {.name = "a"}) == std::strong_ordering::equal);
  // SortBy{} is the enumerator with value 0, so reordering the enumeration could change this
  // default.
  CHECK(SortBy{} == SortBy::PhaseCycles);
}

TEST_CASE("limit keeps the top rows after ordering") {
  ProfileReport report{.clock_hz = 1};
  report.tiles.push_back({.physical_tile = 1,
                          .samples = {timed(0, 10, compute("b")), timed(10, 20, compute("a")),
                                      timed(20, 25, compute("c")), timed(25, 26, compute("d"))}});
  const auto names = [&](Query q) {
    std::vector<std::string> result;
    // Looping over a member of the returned report keeps the whole temporary alive until the loop
    // ends.
    for (const auto& g : query(report, q).groups) result.push_back(g.name);
    return result;
  };
  using Names = std::vector<std::string>;
  // a and b tie at 10 cycles and b was recorded first, so keeping a shows that the tie is settled
  // before the cut.
  CHECK(names(Query{.sort_by = SortBy::WorkCycles, .limit = 1}) == Names{"a"});
  CHECK(names(Query{.sort_by = SortBy::WorkCycles, .limit = 3}) == Names{"a", "b", "c"});
  CHECK(names(Query{.limit = 4}) == Names{"a", "b", "c", "d"});
  CHECK(names(Query{.limit = UINT64_MAX}) == Names{"a", "b", "c", "d"});
  // The two limits are independent: no group rows are kept, yet all 4 samples match and 2 are
  // listed.
  const auto none = query(report, Query{.limit = 0, .sample_limit = 2});
  CHECK(none.groups.empty());
  CHECK(none.matched_sample_count == 4);
  CHECK(none.samples.size() == 2);
}

}  // namespace
