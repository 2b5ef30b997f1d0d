// Lining up two answers: hand-made profile pairs whose groups grew, shrank,
// appeared, vanished or tied, with the exact rows expected; and the gate's
// threshold compared exactly, at its boundary and with figures near 2^64.
#include "quarn_compare/comparison.hpp"

#include <catch2/catch.hpp>
#include <string>
#include <utility>
#include <vector>

namespace {

using quarn_compare::GroupStatus;
using quarn_compare::Percentage;
using quarn_compare::Regression;
using quarn_profile::SortBy;

// A profile of one tile where each kernel runs once, in a phase of its own,
// for the given number of cycles.
quarn_package::ProfileReport kernels(
    const std::vector<std::pair<std::string, std::uint32_t>>& runs) {
  // With one tile and one sample per kernel, a group's phase cycles and maximum cycles both equal
  // the length of its run.
  quarn_package::ProfileReport report{.clock_hz = 1'000'000'000};
  quarn_package::TileProfile tile{.physical_tile = 0};
  std::uint32_t cycle = 0;
  std::uint32_t phase = 0;
  for (const auto& [kernel, cycles] : runs) {
    tile.samples.push_back({.step = {.phase = phase++,
                                     .kind = quarn_package::ProfileStepKind::Compute,
                                     .kernel = kernel},
                            .start_cycle = cycle,
                            .end_cycle = cycle + cycles});
    // Each run starts where the one before it ended, so the profile's span is the sum of all the
    // lengths.
    cycle += cycles;
  }
  report.tiles.push_back(std::move(tile));
  return report;
}

// Against the new profile, grow rises by 80, shrink falls by 100, vanish loses its 50, and the
// other three stay as they are.
const quarn_package::ProfileReport base_profile = kernels(
    {{"grow", 100}, {"shrink", 300}, {"vanish", 50}, {"tie_a", 70}, {"tie_b", 70}, {"same", 10}});
// appear brings in 80 cycles, the same size of change as grow, so these two rows are ordered by
// name.
const quarn_package::ProfileReport new_profile = kernels(
    {{"grow", 180}, {"shrink", 200}, {"appear", 80}, {"tie_a", 70}, {"tie_b", 70}, {"same", 10}});

// The same sort_by goes to both queries and to the pairing, so the rows are ordered by the figure
// the question asked for.
quarn_compare::Comparison compare(SortBy sort_by) {
  const quarn_profile::Query question{.sort_by = sort_by};
  return quarn_compare::compare_answers(quarn_profile::query(base_profile, question),
                                        quarn_profile::query(new_profile, question), sort_by);
}

// One expected row. The figures are phase cycles whatever the sort order, so a table sorted by
// samples still shows cycles.
struct Row {
  std::string name;
  GroupStatus status;
  std::uint64_t base;  // phase cycles; 0 for a missing side
  std::uint64_t fresh;

  bool operator==(const Row&) const = default;
};

std::vector<Row> rows_of(const quarn_compare::Comparison& comparison) {
  std::vector<Row> rows;
  for (const auto& group : comparison.groups) {
    // A side is present exactly when the status says so, and carries the name.
    CHECK(group.base.has_value() == (group.status != GroupStatus::Added));
    CHECK(group.fresh.has_value() == (group.status != GroupStatus::Removed));
    if (group.base) CHECK(group.base->name == group.name);
    if (group.fresh) CHECK(group.fresh->name == group.name);
    // A missing side becomes 0 here; the status is what tells it from a real figure of 0.
    rows.push_back({group.name, group.status, group.base ? group.base->phase_cycles : 0,
                    group.fresh ? group.fresh->phase_cycles : 0});
  }
  return rows;
}

TEST_CASE("groups line up by name, ordered by the size of their change, ties by name") {
  // The sizes of change run 100, 80, 80, 50, 0, 0, 0. Both the 80s and the 0s fall back to the
  // order of names.
  const std::vector<Row> by_change = {
      {"shrink", GroupStatus::Both, 300, 200}, {"appear", GroupStatus::Added, 0, 80},
      {"grow", GroupStatus::Both, 100, 180},   {"vanish", GroupStatus::Removed, 50, 0},
      {"same", GroupStatus::Both, 10, 10},     {"tie_a", GroupStatus::Both, 70, 70},
      {"tie_b", GroupStatus::Both, 70, 70},
  };
  const std::vector<Row> by_name = {
      {"appear", GroupStatus::Added, 0, 80},   {"grow", GroupStatus::Both, 100, 180},
      {"same", GroupStatus::Both, 10, 10},     {"shrink", GroupStatus::Both, 300, 200},
      {"tie_a", GroupStatus::Both, 70, 70},    {"tie_b", GroupStatus::Both, 70, 70},
      {"vanish", GroupStatus::Removed, 50, 0},
  };
  // Every sample count is 1: only the groups on one side changed, by 1.
  const std::vector<Row> by_samples = {
      {"appear", GroupStatus::Added, 0, 80},   {"vanish", GroupStatus::Removed, 50, 0},
      {"grow", GroupStatus::Both, 100, 180},   {"same", GroupStatus::Both, 10, 10},
      {"shrink", GroupStatus::Both, 300, 200}, {"tie_a", GroupStatus::Both, 70, 70},
      {"tie_b", GroupStatus::Both, 70, 70},
  };
  CHECK(rows_of(compare(SortBy::PhaseCycles)) == by_change);
  // Gives the same table as phase cycles because each kernel has a single sample.
  CHECK(rows_of(compare(SortBy::MaximumCycles)) == by_change);
  CHECK(rows_of(compare(SortBy::Name)) == by_name);
  CHECK(rows_of(compare(SortBy::Samples)) == by_samples);
}

TEST_CASE("the totals of both sides are kept without their groups") {
  const quarn_compare::Comparison comparison = compare(SortBy::PhaseCycles);
  // Six kernels with one sample each; the spans below are the sums of the run lengths, 600 for the
  // base and 610 for the new profile.
  CHECK(comparison.base.sample_count == 6);
  CHECK(comparison.base.profile_span_cycles == 600);
  CHECK(comparison.fresh.profile_span_cycles == 610);
  CHECK(comparison.base.groups.empty());
  CHECK(comparison.fresh.groups.empty());
}

TEST_CASE("a limit keeps the first rows") {
  quarn_compare::Comparison comparison = compare(SortBy::PhaseCycles);
  quarn_compare::keep_first_rows(comparison, 2);
  REQUIRE(comparison.groups.size() == 2);
  CHECK(comparison.groups[1].name == "appear");
  // Runs on the comparison already cut to two rows: no limit leaves it alone and does not bring
  // dropped rows back.
  quarn_compare::keep_first_rows(comparison, std::nullopt);
  CHECK(comparison.groups.size() == 2);
  // A limit of 0 is a real limit and empties the rows, unlike an absent one.
  quarn_compare::keep_first_rows(comparison, 0);
  CHECK(comparison.groups.empty());
}

TEST_CASE("the gate finds figures that grew by more than the threshold") {
  const quarn_compare::Comparison by_phase = compare(SortBy::PhaseCycles);
  // grow went up by exactly 80 percent: more than 79.999999, not more than 80.
  CHECK(find_regressions(by_phase, SortBy::PhaseCycles, Percentage{0}) ==
        std::vector<Regression>{{"appear", GroupStatus::Added, 0, 80},
                                {"grow", GroupStatus::Both, 100, 180}});
  CHECK(find_regressions(by_phase, SortBy::PhaseCycles, Percentage{79'999'999}) ==
        std::vector<Regression>{{"appear", GroupStatus::Added, 0, 80},
                                {"grow", GroupStatus::Both, 100, 180}});
  // appear stays at any threshold, since its base of 0 makes the threshold's side of the
  // comparison 0.
  CHECK(find_regressions(by_phase, SortBy::PhaseCycles, Percentage{80'000'000}) ==
        std::vector<Regression>{{"appear", GroupStatus::Added, 0, 80}});
  // Each group present on both sides has one sample in both, and vanish fell from 1 to 0, so
  // appear is the only one that grew.
  CHECK(find_regressions(compare(SortBy::Samples), SortBy::Samples, Percentage{0}) ==
        std::vector<Regression>{{"appear", GroupStatus::Added, 0, 1}});
  CHECK(find_regressions(compare(SortBy::Name), SortBy::Name, Percentage{0}).empty());
}

TEST_CASE("the gate compares exactly where doubles or 64 bits would not") {
  // Builds the row by hand, since no real profile could hold this many samples. Sorting by Samples
  // reads sample_count directly, and the status can keep its default because the gate only copies
  // it into its result.
  const auto one_group = [](std::uint64_t base, std::uint64_t fresh) {
    quarn_compare::Comparison comparison;
    comparison.groups.push_back({.name = "k",
                                 .base = quarn_profile::GroupSummary{.sample_count = base},
                                 .fresh = quarn_profile::GroupSummary{.sample_count = fresh}});
    return comparison;
  };
  struct Case {
    std::uint64_t base;
    std::uint64_t fresh;
    std::uint64_t millionths;
    bool regression;
  };
  // For 3 to 4, 1 * 100,000,000 is above 3 * 33,333,333 = 99,999,999 but below 3 * 33,333,334 =
  // 100,000,002. In the pair with base 10^19, both products are 10^26 at first, which is not more;
  // one further sample tips it. A double near 1.1 * 10^19 cannot hold that single step, and 10^26
  // does not fit in 64 bits. The last three rows did not grow, so even a threshold of 0 finds
  // nothing.
  const Case cases[] = {
      {3, 4, 33'333'333, true},  // 33.333333...% against 33.333333%
      {3, 4, 33'333'334, false},
      {10'000'000'000'000'000'000U, 11'000'000'000'000'000'000U, 10'000'000, false},
      {10'000'000'000'000'000'000U, 11'000'000'000'000'000'001U, 10'000'000, true},
      {1, 18'446'744'073'709'551'615U, 18'446'744'073'709'551'615U, true},
      {0, 0, 0, false},
      {5, 5, 0, false},
      {6, 5, 0, false},
  };
  for (const Case& c : cases) {
    // Prints the figures of a failing case, which the check on the size alone would not show.
    CAPTURE(c.base, c.fresh, c.millionths);
    CHECK(find_regressions(one_group(c.base, c.fresh), SortBy::Samples, Percentage{c.millionths})
              .size() == (c.regression ? 1U : 0U));
  }
}

TEST_CASE("a percentage of a change exists unless the base is 0 and the new figure is not") {
  // The sign is kept, so a fall comes out negative: 100 * (150 - 200) / 200 = -25, which a double
  // holds exactly.
  CHECK(quarn_compare::percent_change(200.0, 150.0) == -25.0);
  CHECK(quarn_compare::percent_change(0.0, 0.0) == 0.0);
  CHECK_FALSE(quarn_compare::percent_change(0.0, 3.0).has_value());
}

}  // namespace
