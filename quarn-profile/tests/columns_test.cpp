// The engine's second entry: a profile's columns answer every query exactly
// as its records do, whole or split into partials, on random reports and on
// reports of long names; and both agree with the literal model.
#include <catch2/catch.hpp>
#include <cstdint>
#include <span>
#include <vector>

#include "model/model.hpp"
#include "model/random_profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/partial.hpp"
#include "quarn_profile/query.hpp"

namespace {

using quarn_model::SeededSource;
using quarn_package::ProfileColumns;
using quarn_package::ProfileReport;
using quarn_profile::PartialQuery;
using quarn_profile::Query;

// Copies the tiles from `first` up to but not including `end`, keeping the clock rate; with `first
// == end` the part has no tiles.
ProfileReport tiles_of(const ProfileReport& report, std::size_t first, std::size_t end) {
  ProfileReport part{.clock_hz = report.clock_hz};
  for (std::size_t index = first; index < end; ++index) part.tiles.push_back(report.tiles[index]);
  return part;
}

// Folds the report into partials at random cuts, each run as columns of its
// own (its own pools) or as records, at random passed through the partial's
// bytes, and merges them in order.
quarn_profile::QueryReport split_into_partials(SeededSource& source, const ProfileReport& report,
                                               const Query& question) {
  // The cuts run from 0 to the tile count in ascending order, so the runs between neighbours cover
  // each tile exactly once. A repeated cut gives an empty run: with 6 tiles and 4 drawn twice, the
  // cuts 0, 4, 4, 6 give the runs [0, 4), [4, 4) and [4, 6).
  std::vector<std::size_t> cuts{0};
  // The + 1 keeps the bound above zero even for a report without tiles.
  for (std::uint64_t count = source.below(4); count > 0; --count)
    cuts.push_back(source.below(report.tiles.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(report.tiles.size());
  PartialQuery whole(question, report.clock_hz);
  for (std::size_t run = 0; run + 1 < cuts.size(); ++run) {
    const ProfileReport part = tiles_of(report, cuts[run], cuts[run + 1]);
    PartialQuery partial(question, report.clock_hz);
    if (source.below(4) == 0) {
      partial.add(std::span(part.tiles));
    } else {
      // The columns are a temporary that dies with this statement, so the partial has to be usable
      // without them afterwards.
      partial.add(quarn_package::to_columns(part));
    }
    if (source.below(3) == 0) partial = PartialQuery::from_bytes(partial.to_bytes());
    // Exactly one branch takes the run into `whole`; in the other the partial built above is
    // dropped, so no sample counts twice.
    if (source.below(2) == 0) {
      whole.merge(std::move(partial));
    } else {
      // The same run added straight to the whole.
      whole.add(quarn_package::to_columns(part));
    }
  }
  // Each `part` is gone by now, so the answer must come from what `whole` holds itself.
  return whole.finish();
}

// The split draws from `source`, so a call here also shifts the queries drawn after it.
void check_columns_agree(const ProfileReport& report, const Query& question, SeededSource& source) {
  const ProfileColumns columns = quarn_package::to_columns(report);
  const quarn_profile::QueryReport expected = quarn_profile::query(report, question);
  REQUIRE(quarn_model::first_difference(expected, quarn_profile::query(columns, question)) == "");
  REQUIRE(quarn_model::first_difference(expected, split_into_partials(source, report, question)) ==
          "");
}

TEST_CASE("columns answer as the records do, on random reports and queries") {
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    // The report, its queries and the cuts all draw from this one source, so a failing round is
    // reproduced by running its seed from the start, not the round alone.
    SeededSource source(seed);
    const ProfileReport report = quarn_model::random_report(source, 6, 8);
    for (int round = 0; round < 4; ++round) {
      const Query question = quarn_model::random_query(source);
      INFO("seed " << seed << ", query " << round);
      const quarn_profile::QueryReport actual =
          quarn_profile::query(quarn_package::to_columns(report), question);
      REQUIRE(quarn_model::first_difference(quarn_model::model_query(report, question), actual) ==
              "");
      check_columns_agree(report, question, source);
    }
  }
}

TEST_CASE("columns answer as the records do on long names shared between tiles") {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    SeededSource source(seed);
    const ProfileReport report = quarn_model::random_long_name_report(source, 12, 40, 60);
    for (const quarn_profile::GroupBy group_by :
         {quarn_profile::GroupBy::Kernel, quarn_profile::GroupBy::Operation,
          quarn_profile::GroupBy::Phase, quarn_profile::GroupBy::Tile,
          quarn_profile::GroupBy::Kind}) {
      // Only the grouping is overwritten; the rest of the query stays random, and each report
      // meets all five groupings.
      Query question = quarn_model::random_query(source);
      question.group_by = group_by;
      INFO("seed " << seed);
      check_columns_agree(report, question, source);
    }
  }
}

TEST_CASE("a text filter that names a text missing from the pool matches nothing") {
  const ProfileReport report{.clock_hz = 1000,
                             .tiles = {{.physical_tile = 1,
                                        .samples = {{.step = {.operation = "copy", .kernel = "add"},
                                                     .start_cycle = 10,
                                                     .end_cycle = 30}}}}};
  const ProfileColumns columns = quarn_package::to_columns(report);
  // The last query is the counterpart: its kernel is in the pool, so the sample matches and is
  // listed.
  for (const Query& question :
       {Query{.kernel = "mul"}, Query{.operation_contains = "paste"},
        Query{.metadata = {{.name = "layer"}}}, Query{.kernel = "add", .sample_limit = 3}}) {
    const quarn_profile::QueryReport answer = quarn_profile::query(columns, question);
    CHECK(answer == quarn_profile::query(report, question));
    // The walk takes the span and the sample count before it tests a sample, so both hold even
    // when nothing matches: offset 0 plus duration 30 - 10 gives 20.
    CHECK(answer.profile_span_cycles == 20);
    CHECK(answer.sample_count == 1);
  }
}

}  // namespace
