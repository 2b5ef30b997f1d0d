// Concurrent queries on one shared report: query keeps no state between calls
// and only reads its arguments, so calls on several threads at once must each
// return exactly what the same call returns alone; partial queries of
// different runs of tiles fold on different threads at once. scripts/tsan.sh runs this
// test under ThreadSanitizer.
#include <algorithm>
#include <catch2/catch.hpp>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "model/model.hpp"
#include "model/random_profile.hpp"
#include "quarn_profile/partial.hpp"
#include "quarn_profile/query.hpp"

namespace {

using quarn_profile::GroupBy;
using quarn_profile::Query;
using quarn_profile::SortBy;

// One query of each grouping and ordering, the filters that read the step's
// texts and metadata, the instant, and listings small and unbounded; then
// random ones.
std::vector<Query> mixed_queries() {
  std::vector<Query> queries{
      Query{},
      Query{.group_by = GroupBy::Phase, .sort_by = SortBy::WorkCycles, .limit = 3},
      Query{.group_by = GroupBy::Tile, .sort_by = SortBy::Name, .sample_limit = 5},
      Query{.group_by = GroupBy::Operation,
            .sort_by = SortBy::Samples,
            .operation_contains = "op",
            .sample_limit = UINT64_MAX},
      Query{.group_by = GroupBy::Kind,
            .sort_by = SortBy::MaximumCycles,
            .kernel = "add",
            .metadata = {{.name = "block", .value = "1"}}},
      Query{.tiles = {1, 2}, .phases = {0, 1}, .at_offset = 40, .sample_limit = 3},
  };
  quarn_model::SeededSource source(7);
  for (int extra = 0; extra < 6; ++extra) queries.push_back(quarn_model::random_query(source));
  return queries;
}

TEST_CASE("queries on several threads at once match the same queries run alone") {
  quarn_model::SeededSource source(2024);
  const quarn_package::ProfileReport report = quarn_model::random_report(source, 40, 300);
  const std::vector<Query> queries = mixed_queries();

  std::vector<quarn_profile::QueryReport> alone;
  for (const Query& question : queries) alone.push_back(quarn_profile::query(report, question));

  constexpr std::size_t kThreads = 6;
  constexpr std::size_t kRounds = 3;
  // results[thread][n] answers queries[(thread + n) % size]: at any moment the
  // threads run different queries on the same report.
  std::vector<std::vector<quarn_profile::QueryReport>> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      start.arrive_and_wait();
      for (std::size_t n = 0; n < kRounds * queries.size(); ++n) {
        results[thread].push_back(
            quarn_profile::query(report, queries[(thread + n) % queries.size()]));
      }
    });
  }
  for (std::thread& running : threads) running.join();

  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    REQUIRE(results[thread].size() == kRounds * queries.size());
    for (std::size_t n = 0; n < results[thread].size(); ++n) {
      const std::size_t which = (thread + n) % queries.size();
      INFO("thread " << thread << ", query " << which);
      REQUIRE(quarn_model::first_difference(alone[which], results[thread][n]) == "");
    }
  }
  // The shared report really was exercised: the default query sees every sample.
  CHECK(alone.front().matched_sample_count > 1000);
}

TEST_CASE("partials folded on several threads at once merge into the answer of one query") {
  quarn_model::SeededSource source(2025);
  const quarn_package::ProfileReport report = quarn_model::random_report(source, 48, 300);
  const std::span<const quarn_package::TileProfile> tiles(report.tiles);
  constexpr std::size_t kThreads = 4;
  for (const Query& question : mixed_queries()) {
    // Each thread folds its own run of tiles, a few tiles per add.
    std::vector<quarn_profile::PartialQuery> partials;
    for (std::size_t run = 0; run < kThreads; ++run)
      partials.emplace_back(question, report.clock_hz);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    const std::size_t per_run = tiles.size() / kThreads;
    for (std::size_t run = 0; run < kThreads; ++run) {
      const auto mine = run + 1 == kThreads ? tiles.subspan(run * per_run)
                                            : tiles.subspan(run * per_run, per_run);
      threads.emplace_back([&, run, mine] {
        start.arrive_and_wait();
        for (std::size_t first = 0; first < mine.size(); first += 3) {
          partials[run].add(mine.subspan(first, std::min<std::size_t>(3, mine.size() - first)));
        }
      });
    }
    for (std::thread& running : threads) running.join();
    for (std::size_t run = 1; run < kThreads; ++run)
      partials.front().merge(std::move(partials[run]));
    REQUIRE(quarn_model::first_difference(quarn_profile::query(report, question),
                                          partials.front().finish()) == "");
  }
}

}  // namespace
