// Pictures from a profile read in runs of tiles instead of held whole: the
// trace and the report page come out byte for byte as from the whole profile,
// however the tiles are cut into runs and batches, whether the runs come as
// records or as columns, and in whatever order of physical numbers they come.
#include <algorithm>
#include <catch2/catch.hpp>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn_generate/generate.hpp"
#include "quarn_pictures/html_report.hpp"
#include "quarn_pictures/trace.hpp"

namespace {

using quarn_package::ProfileReport;
using Tiles = std::span<const quarn_package::TileProfile>;

// Cuts the tiles into random consecutive runs, empty ones included.
std::vector<Tiles> random_runs(std::mt19937& random, Tiles tiles) {
  // The two fixed cuts at 0 and the tile count make the runs cover the whole list once, in order,
  // wherever the random cuts fall. With up to four more cuts there are one to five runs. Two equal
  // cuts leave an empty run between them: cuts 0, 5, 5, 12 give runs of 5, 0 and 7 tiles.
  std::vector<std::size_t> cuts{0, tiles.size()};
  for (int extra = std::uniform_int_distribution<int>(0, 4)(random); extra > 0; --extra) {
    cuts.push_back(std::uniform_int_distribution<std::size_t>(0, tiles.size())(random));
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<Tiles> runs;
  for (std::size_t index = 0; index + 1 < cuts.size(); ++index) {
    runs.push_back(tiles.subspan(cuts[index], cuts[index + 1] - cuts[index]));
  }
  return runs;
}

// Hands a run to `add` as records, or as columns holding the run's texts alone.
void add_as(bool columns, Tiles run, std::uint64_t clock_hz, auto&& add) {
  // The two branches pass different types, so `add` must be a generic callable that accepts both a
  // span of tiles and a set of columns.
  if (columns) {
    add(quarn_package::to_columns(run, clock_hz));
  } else {
    add(run);
  }
}

// A generated profile whose tiles come out of order, some numbers twice: long
// templated names and metadata with the realistic shape.
ProfileReport shuffled_profile(std::mt19937& random, bool realistic = false) {
  ProfileReport report = quarn_generate::generate_profile(
      {.tiles = 12,
       .samples_per_tile = 120,
       .seed = 3,
       .shape =
           realistic ? *quarn_generate::named_shape("realistic") : quarn_generate::ShapeOptions{}});
  std::shuffle(report.tiles.begin(), report.tiles.end(), random);
  // This follows the shuffle so that the repeated number stands at the known positions 2 and 5.
  // With two other tiles between them, a random cut can put the pair into different runs.
  report.tiles[5].physical_tile = report.tiles[2].physical_tile;
  return report;
}

// Both the trace and the page are drawn for this list. It goes from the default question, through
// filters combined with limits on groups or samples, to a kernel name meant to match nothing, so
// that an empty result is compared as well.
const std::vector<quarn_profile::Query> kQuestions{
    {},
    {.group_by = quarn_profile::GroupBy::Phase,
     .kind = quarn_profile::StepKind::Exchange,
     .limit = 5},
    {.group_by = quarn_profile::GroupBy::Tile, .tiles = {1, 2, 3}, .sample_limit = 4},
    {.group_by = quarn_profile::GroupBy::Operation,
     .operation_contains = "a",
     .phase_ranges = {{.first = 2, .last = 40}},
     .sample_limit = 6},
    {.metadata = {{.name = "layer"}}, .sample_limit = 3},
    {.kernel = "no kernel is named so"},
    {.kernel = ""},
};

// The generator is seeded with a constant and shared by all rounds, so a failure repeats exactly
// while the cuts still vary from question to question.
TEST_CASE("a trace from two readings in runs is the trace of the whole profile") {
  std::mt19937 random(11);
  for (const int profile : {0, 1, 2}) {
    ProfileReport report =
        profile == 0
            ? quarn_generate::generate_profile({.tiles = 9, .samples_per_tile = 90, .seed = 2})
            : shuffled_profile(random, profile == 2);
    for (const auto& question : kQuestions) {
      // One draw settles the form of both readings: the layout reading uses it and the writing
      // reading uses its opposite. A trace laid out from records is thus written from columns, or
      // the other way round.
      const bool columns = std::uniform_int_distribution<int>(0, 1)(random) == 1;
      CAPTURE(profile, columns);
      std::ostringstream whole;
      const quarn_pictures::TraceStats expected =
          quarn_pictures::write_trace(whole, report, question, "run.json");

      // The builder's calls have a fixed order: layout runs, `end_layout`, `begin_writing`,
      // batches of tiles, `finish`. The layout takes a newly opened run for each piece, while the
      // writing stage takes the batches directly.
      quarn_pictures::TraceBuilder trace(question, report.clock_hz, "run.json");
      for (const Tiles run : random_runs(random, report.tiles)) {
        add_as(columns, run, report.clock_hz,
               [&](const auto& tiles) { trace.open_layout_run().add(tiles); });
      }
      trace.end_layout();
      std::ostringstream staged;
      trace.begin_writing(staged);
      // The cuts are drawn afresh, so the batches written need not line up with the runs laid out.
      for (const Tiles batch : random_runs(random, report.tiles)) {
        add_as(!columns, batch, report.clock_hz,
               [&](const auto& tiles) { trace.add_tiles(tiles); });
      }
      const quarn_pictures::TraceStats stats = trace.finish();
      CHECK(staged.str() == whole.str());
      CHECK(stats.sample_events == expected.sample_events);
      CHECK(stats.threads == expected.threads);
    }
  }
}

// Catch2 runs the case again from the top for each section, so each refusal starts with a fresh
// builder that has all twelve tiles laid out.
TEST_CASE("a trace refuses a second reading that differs from the first") {
  std::mt19937 random(12);
  const ProfileReport report = shuffled_profile(random);
  const Tiles tiles(report.tiles);
  quarn_pictures::TraceBuilder trace({}, report.clock_hz, "run.json");
  trace.open_layout_run().add(tiles);
  trace.end_layout();
  std::ostringstream out;
  trace.begin_writing(out);
  SECTION("a tile too few") {
    // The first eleven tiles agree with the layout, so this call must pass. The shortfall can only
    // be known once the caller says there is no more, which is why the throw is expected from
    // `finish`.
    trace.add_tiles(tiles.first(tiles.size() - 1));
    CHECK_THROWS_AS(trace.finish(), std::runtime_error);
  }
  SECTION("another tile") {
    // Here the second tile arrives where the first was laid out, and the mismatch is to be
    // reported by `add_tiles` itself, without waiting for `finish`.
    CHECK_THROWS_AS(trace.add_tiles(tiles.subspan(1)), std::runtime_error);
  }
  SECTION("another tile, as columns") {
    CHECK_THROWS_AS(trace.add_tiles(quarn_package::to_columns(tiles.subspan(1), report.clock_hz)),
                    std::runtime_error);
  }
}

TEST_CASE("a report page from two readings in runs is the page of the whole profile") {
  std::mt19937 random(13);
  for (const bool realistic : {false, true}) {
    const ProfileReport report = shuffled_profile(random, realistic);
    for (const auto& question : kQuestions) {
      const quarn_profile::QueryReport answer = quarn_profile::query(report, question);
      std::ostringstream whole;
      quarn_pictures::write_html_report(whole, report, question, answer, "run.json");

      for (const bool columns : {false, true}) {
        CAPTURE(realistic, columns);
        // The builder is given the finished answer before it sees a tile, so the readings only
        // supply what is drawn around that answer.
        quarn_pictures::HtmlReportBuilder page(question, answer);
        // The page needs the same tiles twice, with `end_reading` closing each pass before
        // `write`. The runs are cut anew in the second pass, so nothing may depend on both passes
        // having the same boundaries.
        for (int reading = 0; reading < 2; ++reading) {
          for (const Tiles run : random_runs(random, report.tiles)) {
            add_as(columns, run, report.clock_hz,
                   [&](const auto& tiles) { page.open_run().add(tiles); });
          }
          page.end_reading();
        }
        std::ostringstream staged;
        page.write(staged, "run.json");
        CHECK(staged.str() == whole.str());
      }
    }
  }
}

}  // namespace
