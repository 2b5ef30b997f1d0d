// Property tests: the engine against a literal second implementation of the
// query rules (model/), on thousands of seeded random reports and queries.
#include "model/model.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "model/random_profile.hpp"
#include "quarn_profile/query.hpp"

namespace {

using quarn_model::SeededSource;

// How often the generated cases reach the situations worth testing; kept so
// that a generator change that stops producing them fails loudly.
struct Reach {
  int queries = 0;
  int matched_some = 0;
  int several_groups = 0;
  int rows_cut_by_limit = 0;
  int listing_cut = 0;
  int tied_candidates = 0;
  int wrapped_samples = 0;
  int clipped_windows = 0;  // a clipping window that some sample matched
  int metadata_groups = 0;  // grouped by metadata into several groups
  int asked_figures = 0;    // percentiles or a histogram on some group
};

void note_reach(Reach& reach, const quarn_package::ProfileReport& report,
                const quarn_profile::QueryReport& result) {
  ++reach.queries;
  if (result.matched_sample_count > 0) ++reach.matched_some;
  if (result.matched_sample_count > 0 && result.window_to && !result.groups.empty() &&
      (result.groups.front().percentiles.size() + result.groups.front().histogram.size()) > 0)
    ++reach.asked_figures;
  if (result.groups.size() > 1 && result.groups.front().dimensions.size() <= 1 &&
      !result.groups.front().name.empty() && result.groups.back().name.starts_with("(no "))
    ++reach.metadata_groups;
  if (result.groups.size() > 1) ++reach.several_groups;
  if (result.samples.size() < result.matched_sample_count && !result.samples.empty())
    ++reach.listing_cut;
  for (std::size_t i = 1; i < result.samples.size(); ++i) {
    if (result.samples[i].duration == result.samples[i - 1].duration) {
      ++reach.tied_candidates;
      break;
    }
  }
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      if (sample.end_cycle < sample.start_cycle) {
        ++reach.wrapped_samples;
        return;
      }
    }
  }
}

// Runs `queries_per_report` random queries on each of `reports` random reports
// and compares every result with the model, field by field.
Reach check_against_model(std::uint64_t first_seed, int reports, int queries_per_report,
                          std::uint64_t max_tiles, std::uint64_t max_samples) {
  Reach reach;
  for (int index = 0; index < reports; ++index) {
    const std::uint64_t seed = first_seed + static_cast<std::uint64_t>(index);
    SeededSource source(seed);
    const quarn_package::ProfileReport report =
        quarn_model::random_report(source, max_tiles, max_samples);
    for (int round = 0; round < queries_per_report; ++round) {
      const quarn_profile::Query question = quarn_model::random_query(source);
      const quarn_profile::QueryReport actual = quarn_profile::query(report, question);
      INFO("seed " << seed << ", query " << round);
      REQUIRE(quarn_model::first_difference(quarn_model::model_query(report, question), actual) ==
              "");
      REQUIRE(quarn_model::first_broken_invariant(report, question, actual) == "");
      if (question.clip && (question.window_from || question.window_to) &&
          actual.matched_sample_count > 0)
        ++reach.clipped_windows;
      if (question.limit && actual.groups.size() == *question.limit &&
          actual.matched_sample_count > 0) {
        ++reach.rows_cut_by_limit;
      }
      note_reach(reach, report, actual);
    }
  }
  return reach;
}

TEST_CASE("query agrees with the literal model on small random reports") {
  const Reach reach = check_against_model(1, 3000, 4, 5, 6);
  // Each situation turns up in a fair share of the 12000 cases.
  CHECK(reach.matched_some > reach.queries / 4);
  CHECK(reach.several_groups > reach.queries / 10);
  CHECK(reach.rows_cut_by_limit > 100);
  CHECK(reach.listing_cut > 100);
  CHECK(reach.tied_candidates > 100);
  CHECK(reach.wrapped_samples > reach.queries / 10);
  CHECK(reach.clipped_windows > 300);
  CHECK(reach.metadata_groups > 100);
  CHECK(reach.asked_figures > 100);
}

TEST_CASE("query agrees with the literal model on larger random reports") {
  // Enough samples per group for distinct percentile ranks, and many more
  // candidates than a small sample_limit keeps.
  const Reach reach = check_against_model(100'000, 150, 6, 12, 60);
  CHECK(reach.listing_cut > 50);
}

TEST_CASE("query agrees with the literal model on groups of many thousand samples") {
  // Past 2^15 samples a group's percentiles are found by counting rather than
  // by selection, and past 65520 its durations fill chunks of the largest size.
  SeededSource source(77);
  quarn_package::ProfileReport report{.clock_hz = 1'000'000'000};
  std::uint64_t samples = 0;
  while (samples < 150'000) {
    report.tiles.push_back(quarn_model::detail::random_tile(source, 60'000));
    samples += report.tiles.back().samples.size();
  }
  using quarn_profile::GroupBy;
  std::vector<quarn_profile::Query> questions{
      {.group_by = GroupBy::Kind},
      {.group_by = GroupBy::Kernel, .kind = quarn_profile::StepKind::Compute, .sample_limit = 20},
      {.group_by = GroupBy::Tile, .sort_by = quarn_profile::SortBy::Samples},
      {.group_by = GroupBy::Phase, .limit = 4},
      {.group_by = GroupBy::Kind,
       .percentiles = {1, 50'000, 99'900, 100'000, 12'345, 99'999, 95'000, 33'333},
       .histogram = true},
      {.group_by = GroupBy::Tile,
       .window_from = 1000,
       .window_to = 90'000,
       .clip = true,
       .percentiles = {99'000}},
  };
  for (int extra = 0; extra < 4; ++extra) questions.push_back(quarn_model::random_query(source));
  std::uint64_t largest_group = 0;
  for (std::size_t index = 0; index < questions.size(); ++index) {
    const quarn_profile::QueryReport actual = quarn_profile::query(report, questions[index]);
    INFO("query " << index);
    REQUIRE(quarn_model::first_difference(quarn_model::model_query(report, questions[index]),
                                          actual) == "");
    for (const auto& row : actual.groups) largest_group = std::max(largest_group, row.sample_count);
  }
  CHECK(largest_group > 65'536);
}

TEST_CASE("query agrees with the literal model on long names and a program per tile") {
  // Long names are found among recent groups by their ends and size before
  // their middles are compared; names here share ends and sizes on purpose.
  using quarn_profile::GroupBy;
  for (std::uint64_t seed = 1; seed <= 120; ++seed) {
    SeededSource source(seed);
    const quarn_package::ProfileReport report = quarn_model::random_long_name_report(
        source, 1 + source.below(6), 1 + source.below(40), source.below(90));
    for (const GroupBy group_by : {GroupBy::Kernel, GroupBy::Operation}) {
      for (int round = 0; round < 3; ++round) {
        quarn_profile::Query question = quarn_model::random_query(source);
        question.group_by = group_by;
        INFO("seed " << seed << ", query " << round);
        REQUIRE(quarn_model::first_difference(quarn_model::model_query(report, question),
                                              quarn_profile::query(report, question)) == "");
      }
    }
  }
}

TEST_CASE("matches_query agrees with the literal sample test on every sample") {
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    SeededSource source(seed);
    const quarn_package::ProfileReport report = quarn_model::random_report(source);
    const quarn_profile::Query question = quarn_model::random_query(source);
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        // Offsets well past 2^32 too, which no report produces, to reach the
        // saturating end of the instant test.
        const std::uint64_t offset = source.below(4) == 0 ? UINT64_MAX - source.below(40)
                                                          : source.below(std::uint64_t{1} << 33);
        const std::uint32_t cycles = quarn_profile::duration(sample);
        INFO("seed " << seed);
        REQUIRE(
            quarn_profile::matches_query(question, tile.physical_tile, sample, offset, cycles) ==
            quarn_model::model_matches(question, tile.physical_tile, sample, offset, cycles));
      }
    }
  }
}

TEST_CASE("local_index never reaches a result") {
  for (std::uint64_t seed = 1; seed <= 500; ++seed) {
    SeededSource source(seed);
    quarn_package::ProfileReport report = quarn_model::random_report(source);
    const quarn_profile::Query question = quarn_model::random_query(source);
    const quarn_profile::QueryReport before = quarn_profile::query(report, question);
    for (auto& tile : report.tiles) {
      for (auto& sample : tile.samples) sample.step.local_index = ~sample.step.local_index;
    }
    INFO("seed " << seed);
    REQUIRE(quarn_model::first_difference(before, quarn_profile::query(report, question)) == "");
  }
}

}  // namespace
