// The three output formats, checked against the engine's own answers.
#include <bit>
#include <catch2/catch.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "quarn_package/profile_json.hpp"
#include "quarn_profile/query.hpp"
#include "run_program.hpp"

namespace {

using nlohmann::json;
using quarn_cli_test::example;
using quarn_cli_test::run_program;

// Doubles must read back bit for bit, not merely close.
void check_same_double(const json& value, double expected) {
  // Accepts whole numbers too: a value written as 10 reads back as 10.0. A null or a text stops
  // the test case here, before get<double>() would throw on it.
  REQUIRE(value.is_number());
  // Comparing the bit patterns is stricter than ==. A result that is off in its last digit fails,
  // and so does -0.0 against 0.0.
  CHECK(std::bit_cast<std::uint64_t>(value.get<double>()) ==
        std::bit_cast<std::uint64_t>(expected));
}

// Walks the program's parsed answer and the engine's report side by side. Groups and samples are
// matched by index, so their order is checked as well as their values. Both sides must come from
// the same profile and the same question.
void check_matches_engine(const json& answer, const quarn_profile::QueryReport& expected) {
  CHECK(answer["clock_hz"].get<std::uint64_t>() == expected.clock_hz);
  CHECK(answer["tile_count"].get<std::uint64_t>() == expected.tile_count);
  CHECK(answer["sample_count"].get<std::uint64_t>() == expected.sample_count);
  CHECK(answer["matched_sample_count"].get<std::uint64_t>() == expected.matched_sample_count);
  CHECK(answer["profile_span_cycles"].get<std::uint64_t>() == expected.profile_span_cycles);
  check_same_double(answer["profile_span_ms"], expected.profile_span_ms);
  // The key is expected in answers without an offset as well, holding null there, whereas
  // "window", "percentiles" and "histogram" are left out when they do not apply.
  if (expected.at_offset) {
    CHECK(answer["at_offset"].get<std::uint64_t>() == *expected.at_offset);
  } else {
    CHECK(answer["at_offset"].is_null());
  }
  // Must hold before the loop, which takes its bound from the engine's groups and would otherwise
  // index past the end of a shorter answer.
  REQUIRE(answer["groups"].size() == expected.groups.size());
  for (std::size_t index = 0; index < expected.groups.size(); ++index) {
    const json& row = answer["groups"][index];
    const quarn_profile::GroupSummary& group = expected.groups[index];
    CHECK(row["name"] == group.name);
    // Read back as a map, so the order of the keys inside the JSON object does not matter.
    CHECK(row["dimensions"].get<std::map<std::string, std::string>>() == group.dimensions);
    CHECK(row["sample_count"].get<std::uint64_t>() == group.sample_count);
    CHECK(row["tile_count"].get<std::uint64_t>() == group.tile_count);
    CHECK(row["phase_count"].get<std::uint64_t>() == group.phase_count);
    CHECK(row["phase_cycles"].get<std::uint64_t>() == group.phase_cycles);
    check_same_double(row["phase_ms"], group.phase_ms);
    CHECK(row["work_cycles"].get<std::uint64_t>() == group.work_cycles);
    check_same_double(row["average_active_tiles"], group.average_active_tiles);
    check_same_double(row["mean_cycles"], group.mean_cycles);
    CHECK(row["p50_cycles"].get<std::uint32_t>() == group.p50_cycles);
    CHECK(row["p95_cycles"].get<std::uint32_t>() == group.p95_cycles);
    CHECK(row["maximum_cycles"].get<std::uint32_t>() == group.maximum_cycles);
    CHECK(row["first_offset"].get<std::uint64_t>() == group.first_offset);
    CHECK(row["last_offset"].get<std::uint64_t>() == group.last_offset);
    // Asked figures only when asked, so that other answers keep their bytes.
    CHECK(row.contains("percentiles") == !group.percentiles.empty());
    for (std::size_t which = 0; which < group.percentiles.size(); ++which) {
      // The engine keeps a percentile in thousandths of a percent, the answer in percent: 99'900
      // becomes 99.9. The division is done in double, so it rounds to the same double that the
      // text 99.9 parses to.
      check_same_double(row["percentiles"][which]["percent"],
                        group.percentiles[which].thousandths / 1000.0);
      CHECK(row["percentiles"][which]["cycles"] == group.percentiles[which].cycles);
    }
    CHECK(row.contains("histogram") == !group.histogram.empty());
    for (std::size_t which = 0; which < group.histogram.size(); ++which) {
      // A histogram bucket is a pair of lower bound and count in a plain array, not an object with
      // named fields.
      CHECK(row["histogram"][which] ==
            json::array({group.histogram[which].lower, group.histogram[which].count}));
    }
  }
  // One bound is enough for a window to appear in the answer. With neither bound the key has to be
  // absent.
  CHECK(answer.contains("window") == (expected.window_from || expected.window_to));
  if (answer.contains("window")) {
    // An open start is written as 0 but an open end as null. With "--to 5000" alone, the window is
    // from 0 to 5000.
    CHECK(answer["window"]["from"] == expected.window_from.value_or(0));
    CHECK(answer["window"]["to"] ==
          (expected.window_to ? json(*expected.window_to) : json(nullptr)));
  }
  // Stops on a length mismatch before the records are indexed.
  REQUIRE(answer["samples"].size() == expected.samples.size());
  for (std::size_t index = 0; index < expected.samples.size(); ++index) {
    const json& record = answer["samples"][index];
    const quarn_profile::SampleRecord& sample = expected.samples[index];
    CHECK(record["physical_tile"].get<std::uint32_t>() == sample.physical_tile);
    CHECK(record["offset"].get<std::uint64_t>() == sample.offset);
    CHECK(record["duration"].get<std::uint32_t>() == sample.duration);
    CHECK(record["phase"].get<std::uint32_t>() == sample.phase);
    CHECK(record["epoch"].get<std::uint32_t>() == sample.epoch);
    CHECK(record["kind"] == sample.kind);
    CHECK(record["operation"] == sample.operation);
    CHECK(record["kernel"] == sample.kernel);
    // Metadata is a list of name and value objects, so the number of entries and their order are
    // part of what is compared.
    REQUIRE(record["metadata"].size() == sample.metadata.size());
    for (std::size_t entry = 0; entry < sample.metadata.size(); ++entry) {
      CHECK(record["metadata"][entry]["name"] == sample.metadata[entry].name);
      CHECK(record["metadata"][entry]["value"] == sample.metadata[entry].value);
    }
  }
}

// Runs the program for a question that must succeed and returns its parsed output. Anything on
// standard error fails the test, and json::parse throws if standard output holds something besides
// one JSON document.
json run_json(const std::vector<std::string>& arguments) {
  const auto outcome = run_program(arguments);
  // Catch prints this only when a later check in this function fails, which then shows the
  // program's own message beside the exit status.
  INFO(outcome.err);
  REQUIRE(outcome.status == 0);
  CHECK(outcome.err.empty());
  return json::parse(outcome.out);
}

// Texts that need escaping in every format.
quarn_package::ProfileReport awkward_names() {
  // At 1 GHz a sample of 10 cycles lasts 1e-05 ms, the phase_ms figure in the CSV rows below.
  quarn_package::ProfileReport report{.clock_hz = 1'000'000'000};
  auto& tile = report.tiles.emplace_back(quarn_package::TileProfile{.physical_tile = 1});
  std::uint32_t cycle = 0;
  // One sample per name, in an order that is not sorted, so that sorting by name has work to do.
  // The literal holding UTF-8 bytes is split before its final e because a hex escape takes in
  // every hex digit that follows, and e is one.
  for (const char* operation : {"a,b", "say \"hi\"", "two\nlines", "bell\x01",
                                "gr\xc3\xb6\xc3\x9f"
                                "e",
                                "plain"}) {
    tile.samples.push_back(
        {.step = {.operation = operation, .kind = quarn_package::ProfileStepKind::Compute},
         .start_cycle = cycle,
         .end_cycle = cycle + 10});
    // The samples lie end to end: the first covers cycles 0 to 10, the second 10 to 20, the sixth
    // 50 to 60. After sorting, a row's offsets still tell which name it came from.
    cycle += 10;
  }
  return report;
}

TEST_CASE("json: the reference scenarios give the reference values") {
  const json parallel = run_json({"query", example("parallel-kernels.json"), "--format", "json"});
  REQUIRE(parallel["groups"].size() == 1);
  CHECK(parallel["groups"][0]["name"] == "add");
  CHECK(parallel["groups"][0]["phase_cycles"] == 30);
  CHECK(parallel["groups"][0]["work_cycles"] == 50);
  // The work of 50 cycles over the phase length of 30 gives 1.666..., written here with the digits
  // that identify the double.
  check_same_double(parallel["groups"][0]["average_active_tiles"], 1.6666666666666667);
  CHECK(parallel["profile_span_cycles"] == 30);
  CHECK(parallel["at_offset"].is_null());
  // No samples were asked for, and the answer holds an empty list rather than null.
  CHECK(parallel["samples"] == json::array());

  // Cycle 12 falls in the second sample, which covers cycles 10 to 20 in phase 1, so the time and
  // metadata filters agree on one match.
  const json wrap = run_json({"query", example("counter-wrap.json"), "--at", "12", "--meta",
                              "block=1", "--samples", "1", "--format", "json"});
  CHECK(wrap["matched_sample_count"] == 1);
  CHECK(wrap["at_offset"] == 12);
  REQUIRE(wrap["samples"].size() == 1);
  CHECK(wrap["samples"][0]["phase"] == 1);
  CHECK(wrap["samples"][0]["offset"] == 10);
  // The metadata value stays a text, "1", even though it looks like a number.
  CHECK(wrap["samples"][0]["metadata"] == json::parse(R"([{"name": "block", "value": "1"}])"));
}

TEST_CASE("json: every field equals the engine's answer, doubles bit for bit") {
  // The engine reads the same file that the program is given, so a difference in the answers comes
  // from the options or the output and not from the data.
  const auto report = quarn_package::load_profile(example("generated.json"));
  // Pairs command-line options with the query they must be parsed into. The two are written by
  // hand and have to be changed together.
  struct Case {
    std::vector<std::string> arguments;
    quarn_profile::Query query;
  };
  // Percentiles in the queries are in thousandths of a percent: 50, 99.9, 0.001 and 100 become
  // 50'000, 99'900, 1 and 100'000. Sorting by p99.9 takes two fields, the sort kind and the
  // percentile meant. Designated initializers must follow the order in which Query declares its
  // members.
  const Case cases[] = {
      {{"--group-by", "phase", "--samples", "5"},
       {.group_by = quarn_profile::GroupBy::Phase, .sample_limit = 5}},
      {{"--group-by", "tile", "--sort-by", "name"},
       {.group_by = quarn_profile::GroupBy::Tile, .sort_by = quarn_profile::SortBy::Name}},
      {{"--group-by", "operation", "--kind", "exchange", "--limit", "7"},
       {.group_by = quarn_profile::GroupBy::Operation,
        .kind = quarn_profile::StepKind::Exchange,
        .limit = 7}},
      {{"--from", "1000", "--to", "30000", "--clip", "--percentiles", "50,99.9,0.001,100",
        "--histogram", "--sort-by", "p99.9", "--samples", "3"},
       {.sort_by = quarn_profile::SortBy::Percentile,
        .sample_limit = 3,
        .window_from = 1000,
        .window_to = 30000,
        .clip = true,
        .percentiles = {50'000, 99'900, 1, 100'000},
        .histogram = true,
        .sort_percentile = 99'900}},
      {{"--group-by", "meta:layer", "--to", "5000", "--sort-by", "mean", "--reverse", "--limit",
        "3"},
       {.group_by = quarn_profile::GroupBy::Metadata,
        .sort_by = quarn_profile::SortBy::Mean,
        .limit = 3,
        .window_to = 5000,
        .group_metadata = "layer",
        .reverse = true}},
  };
  for (const Case& item : cases) {
    std::vector<std::string> arguments = {"query", example("generated.json"), "--format", "json"};
    arguments.insert(arguments.end(), item.arguments.begin(), item.arguments.end());
    check_matches_engine(run_json(arguments), quarn_profile::query(report, item.query));
  }
}

TEST_CASE("texts are escaped for json, quoted for csv and made visible in the table") {
  const quarn_cli_test::ScratchDirectory scratch;
  std::ostringstream text;
  // The names make a full round trip: written into a JSON profile here, read back by the program,
  // then written again in the format under test.
  quarn_package::write_profile(text, awkward_names());
  const std::string profile = scratch.write("awkward.json", text.str());

  const json answer = run_json(
      {"query", profile, "--group-by", "operation", "--sort-by", "name", "--format", "json"});
  std::vector<std::string> names;
  // Converting a row's name to std::string throws if it is not a text, which fails the test case.
  for (const json& row : answer["groups"]) names.push_back(row["name"]);
  CHECK(names == std::vector<std::string>{"a,b", "bell\x01",
                                          "gr\xc3\xb6\xc3\x9f"
                                          "e",
                                          "plain", "say \"hi\"", "two\nlines"});

  const auto csv = run_program(
      {"query", profile, "--group-by", "operation", "--sort-by", "name", "--format", "csv"});
  REQUIRE(csv.status == 0);
  // Fields with a comma, a quote or a line break are quoted, and inner quotes are doubled. The
  // control character and the UTF-8 bytes pass through unquoted and unchanged. The last record
  // spans two lines of text because its line break is kept inside the quotes. The final two
  // figures are the offsets, such as 10 and 20 for the name that was added second.
  const std::string rows =
      "\"a,b\",1,1,1,10,1e-05,10,1,10,10,10,10,0,10\n"
      "bell\x01,1,1,1,10,1e-05,10,1,10,10,10,10,30,40\n"
      "gr\xc3\xb6\xc3\x9f"
      "e,1,1,1,10,1e-05,10,1,10,10,10,10,40,50\n"
      "plain,1,1,1,10,1e-05,10,1,10,10,10,10,50,60\n"
      "\"say \"\"hi\"\"\",1,1,1,10,1e-05,10,1,10,10,10,10,10,20\n"
      "\"two\nlines\",1,1,1,10,1e-05,10,1,10,10,10,10,20,30\n";
  // Compares the whole output, so a new, renamed or moved column must be entered here. Grouping by
  // operation adds no dimension columns, unlike grouping by phase.
  CHECK(csv.out ==
        "name,sample_count,tile_count,phase_count,phase_cycles,phase_ms,work_cycles,average_active_"
        "tiles,"
        "mean_cycles,p50_cycles,p95_cycles,maximum_cycles,first_offset,last_offset\n" +
            rows);

  // Without --format the program prints the table.
  const auto table =
      run_program({"query", profile, "--group-by", "operation", "--sort-by", "name"});
  REQUIRE(table.status == 0);
  // The table shows a line break as a backslash and an n, which keeps a row on one line. The name
  // is the last column, so the match can run to the end of the line.
  CHECK(table.out.find("  two\\nlines\n") != std::string::npos);
  CHECK(table.out.find("  bell\\x01\n") != std::string::npos);
}

TEST_CASE("csv: dimension columns for phase groups") {
  const auto outcome = run_program(
      {"query", example("counter-wrap.json"), "--group-by", "phase", "--format", "csv"});
  REQUIRE(outcome.status == 0);
  // The dimensions come right after the name as epoch, then phase, the reverse of the name's own
  // order: "phase 1/0" has epoch 0 and phase 1. At 1500000000 Hz, 10 cycles are
  // 6.666666666666667e-06 ms.
  CHECK(outcome.out ==
        "name,epoch,phase,sample_count,tile_count,phase_count,phase_cycles,phase_ms,work_cycles,"
        "average_active_tiles,mean_cycles,p50_cycles,p95_cycles,maximum_cycles,first_offset,last_"
        "offset\n"
        "phase 0/0,0,0,1,1,1,10,6.666666666666667e-06,10,1,10,10,10,10,0,10\n"
        "phase 1/0,0,1,1,1,1,10,6.666666666666667e-06,10,1,10,10,10,10,10,20\n");
}

TEST_CASE("csv: a column per asked percentile; the table adds a sparkline of the histogram") {
  const auto csv = run_program({"query", example("counter-wrap.json"), "--group-by", "phase",
                                "--percentiles", "50,99.9", "--histogram", "--format", "csv"});
  REQUIRE(csv.status == 0);
  // The asked percentiles are added after the fixed columns, so p50 appears beside p50_cycles. The
  // histogram was asked for too but adds no column to the CSV.
  CHECK(csv.out ==
        "name,epoch,phase,sample_count,tile_count,phase_count,phase_cycles,phase_ms,work_cycles,"
        "average_active_tiles,mean_cycles,p50_cycles,p95_cycles,maximum_cycles,first_offset,last_"
        "offset,p50,p99.9\n"
        "phase 0/0,0,0,1,1,1,10,6.666666666666667e-06,10,1,10,10,10,10,0,10,10,10\n"
        "phase 1/0,0,1,1,1,1,10,6.666666666666667e-06,10,1,10,10,10,10,10,20,10,10\n");
  // The window cuts through both samples of this profile, which cover cycles 0 to 10 and 10 to 20.
  const auto table = run_program({"query", example("counter-wrap.json"), "--percentiles", "99.9",
                                  "--histogram", "--from", "5", "--to", "15", "--clip"});
  REQUIRE(table.status == 0);
  CHECK(table.out.find("window   cycles 5 to 15\n") != std::string::npos);
  CHECK(table.out.find("p99.9  durations") != std::string::npos);
  // Both durations are equal, so the sparkline is a single full bar with blanks around it.
  CHECK(table.out.find(" █  ") != std::string::npos);
}

TEST_CASE("table: totals, unit-labelled columns and listed samples") {
  const auto outcome =
      run_program({"query", example("counter-wrap.json"), "--samples", "2", "--at", "5"});
  REQUIRE(outcome.status == 0);
  CHECK(outcome.err.empty());
  // Pins the layout to the character. Cycle 5 lies in the first of two samples, hence 50.0%
  // matched, and the list says 1 of 1 although 2 were asked for. The span is 20 cycles at
  // 1500000000 Hz, about 0.0000133 ms, shown with six decimals as 0.000013.
  CHECK(outcome.out ==
        "tiles    1\n"
        "samples  2\n"
        "matched  1 (50.0%)\n"
        "span     20 cycles = 0.000013 ms at 1500000000 Hz\n"
        "at       cycle 5\n"
        "\n"
        "samples  tiles  phases   phase     phase    work  active    mean     p50     p95     max  "
        "first   last  kernel\n"
        "                        cycles        ms  cycles   tiles  cycles  cycles  cycles  cycles  "
        "cycle  cycle\n"
        "      1      1       1      10  0.000007      10    1.00    10.0      10      10      10  "
        "    0     10  (no kernel)\n"
        "\n"
        "longest 1 of the 1 matching samples\n"
        "tile  offset  duration  phase  epoch  kind      kernel       operation    metadata\n"
        "       cycle    cycles\n"
        "   9       0        10      0      0  exchange  (no kernel)  operation 0  block=0\n");
}

}  // namespace
