// Option parsing: every option reaches the query, lists and ranges expand
// correctly, --at converts times exactly, and "-" reads standard input.
#include <catch2/catch.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quarn_package/profile_json.hpp"
#include "quarn_profile/query.hpp"
#include "run_program.hpp"

namespace {

using nlohmann::json;
using quarn_cli_test::example;
using quarn_cli_test::run_program;

// Runs a command with JSON output and returns the parsed answer. The list is taken by value so the
// format can be appended. A failing command stops the test and shows its error text, so callers
// can use the result without checking the status.
json run_json(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--format", "json"});
  const auto outcome = run_program(arguments);
  INFO(outcome.err);
  REQUIRE(outcome.status == 0);
  return json::parse(outcome.out);
}

// Both ends are included: span(60, 63) gives 60, 61, 62 and 63. The last number must stay below
// 4294967295, because the counter would wrap to 0 there and the loop would not end.
std::set<std::uint32_t> span(std::uint32_t first, std::uint32_t last) {
  std::set<std::uint32_t> numbers;
  for (std::uint32_t number = first; number <= last; ++number) numbers.insert(number);
  return numbers;
}

TEST_CASE("each option sets its field of the query") {
  // The same profile is loaded in this process, so the library's answer to a hand-built query can
  // be compared with the program's answer to the options.
  const auto report = quarn_package::load_profile(example("generated.json"));
  struct Case {
    std::vector<std::string> arguments;
    quarn_profile::Query query;
  };
  using quarn_profile::GroupBy;
  using quarn_profile::MetadataFilter;
  // Repeated lists add up: 0-3,9 and then 12 select six tiles. Only the first equals sign splits a
  // --meta value, so \"block==\" asks for the value \"=\".
  const Case cases[] = {
      {{"--tile", "0-3,9", "--tile", "12"}, {.tiles = {0, 1, 2, 3, 9, 12}}},
      {{"--phase", "5", "--group-by", "phase"}, {.group_by = GroupBy::Phase, .phases = {5}}},
      // A range up to 2^32 - 1 filters exactly as the numbers it covers.
      {{"--phase", "60-4294967295", "--group-by", "phase"},
       {.group_by = GroupBy::Phase, .phases = span(60, 63)}},
      {{"--phase", "100-4294967295"}, {.phases = {100}}},
      {{"--tile", "0-4294967295"}, {}},
      {{"--kind", "compute", "--kernel", ""},
       {.kind = quarn_profile::StepKind::Compute, .kernel = ""}},
      {{"--kernel", "add_v4", "--samples", "3"}, {.kernel = "add_v4", .sample_limit = 3}},
      {{"--operation-contains", "/attn", "--group-by", "operation"},
       {.group_by = GroupBy::Operation, .operation_contains = "/attn"}},
      {{"--meta", "dtype", "--meta", "layer=3"},
       {.metadata = {MetadataFilter{.name = "dtype"},
                     MetadataFilter{.name = "layer", .value = "3"}}}},
      {{"--meta", "block=="}, {.metadata = {MetadataFilter{.name = "block", .value = "="}}}},
      {{"--at", "1000000", "--group-by", "tile"},
       {.group_by = GroupBy::Tile, .at_offset = 1'000'000}},
      {{"--sort-by", "samples", "--limit", "4"},
       {.sort_by = quarn_profile::SortBy::Samples, .limit = 4}},
      {{"--sort-by", "maximum-cycles", "--limit", "0"},
       {.sort_by = quarn_profile::SortBy::MaximumCycles, .limit = 0}},
      {{"--group-by", "kind", "--sort-by", "work-cycles"},
       {.group_by = GroupBy::Kind, .sort_by = quarn_profile::SortBy::WorkCycles}},
  };
  for (const Case& item : cases) {
    std::vector<std::string> arguments = {"query", example("generated.json")};
    arguments.insert(arguments.end(), item.arguments.begin(), item.arguments.end());
    // Fields a row does not name keep their defaults, so an option that also changed another field
    // could show up as a different result.
    const quarn_profile::QueryReport expected = quarn_profile::query(report, item.query);
    const json answer = run_json(arguments);
    INFO(quarn_cli_test::command_line(arguments));
    CHECK(answer["matched_sample_count"].get<std::uint64_t>() == expected.matched_sample_count);
    std::vector<std::string> names;
    for (const json& row : answer["groups"]) names.push_back(row["name"]);
    std::vector<std::string> expected_names;
    for (const auto& group : expected.groups) expected_names.push_back(group.name);
    // Compares the names in order, which also checks sorting and the limit.
    CHECK(names == expected_names);
    CHECK(answer["samples"].size() == expected.samples.size());
  }
}

TEST_CASE("--at converts a time at the clock rate, rounding down to the cycle in progress") {
  // counter-wrap.json runs at 1.5 GHz: one cycle lasts 2/3 ns.
  struct Case {
    const char* at;
    std::uint64_t cycle;
  };
  // At 1.5 cycles per ns, 0.5ns is 0.75 and gives 0, 0.7ns is 1.05 and gives 1, and 1.0000000001s
  // is 1500000000.15 and drops its fraction. The last row is 2^64 - 1, which a double could not
  // hold exactly.
  const Case cases[] = {
      {"12", 12},
      {"0", 0},
      {"1ns", 1},
      {"0.5ns", 0},
      {"0.7ns", 1},
      {"2ns", 3},
      {"1us", 1500},
      {"0.001ms", 1500},
      {"1.0000000001s", 1'500'000'000},
      {"3s", 4'500'000'000},
      {".5us", 750},
      {"18446744073709551615", 18446744073709551615ULL},
  };
  for (const Case& item : cases) {
    INFO(item.at);
    CHECK(run_json({"query", example("counter-wrap.json"), "--at", item.at})["at_offset"] ==
          item.cycle);
  }
}

TEST_CASE("- reads the profile from standard input") {
  const std::string profile = quarn_cli_test::read_file(example("counter-wrap.json"));
  const auto from_file = run_program({"query", example("counter-wrap.json"), "--samples", "2"});
  const auto from_input = run_program({"query", "-", "--samples", "2"}, profile);
  CHECK(from_input.status == 0);
  CHECK(from_input.err.empty());
  // The whole output must match, so it may not depend on where the profile came from.
  CHECK(from_input.out == from_file.out);

  const auto generated =
      run_program({"generate", "--tiles", "3", "--samples-per-tile", "40", "--seed", "9"});
  REQUIRE(generated.status == 0);
  const auto piped =
      run_program({"query", "-", "--group-by", "tile", "--format", "json"}, generated.out);
  REQUIRE(piped.status == 0);
  const json answer = json::parse(piped.out);
  CHECK(answer["tile_count"] == 3);
  // 3 tiles with 40 samples each make 120.
  CHECK(answer["sample_count"] == 120);
  CHECK(answer["groups"].size() == 3);
}

}  // namespace
