// Several files read as one profile, and reading on several threads: the
// answer is the engine's over the tiles of all files in argument order, and
// it is the same, byte for byte, for every number of threads.
#include <catch2/catch.hpp>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using quarn_cli_test::example;
using quarn_cli_test::run_program;
using quarn_cli_test::ScratchDirectory;

const std::vector<std::vector<std::string>> kQuestions{
    {},
    {"--group-by", "phase", "--samples", "50"},
    {"--group-by", "tile", "--kind", "exchange", "--sort-by", "samples", "--limit", "7"},
    {"--group-by", "operation", "--at", "2ms", "--samples", "5"},
    {"--tile", "0-100000", "--group-by", "kind"},  // a wide range streams as every filter does
};

std::vector<std::string> joined(std::vector<std::string> front,
                                const std::vector<std::string>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Replaces every occurrence of `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_CASE("every answer is the same for every number of threads") {
  // Large enough for the reader to split the file between threads: copies of
  // one tile under the same number, whose kernels are renamed per copy, so
  // that listed samples tie on duration, tile and offset and only the order
  // of the tiles ranks them.
  const auto one_tile = run_program({"generate", "--tiles", "1", "--samples-per-tile", "16000"});
  REQUIRE(one_tile.status == 0);
  const std::size_t tiles_at = one_tile.out.find("[") + 1;
  const std::string tile = one_tile.out.substr(tiles_at, one_tile.out.rfind("]") - tiles_at);
  std::string profile = one_tile.out.substr(0, tiles_at);
  for (int copy = 0; copy < 14; ++copy) {
    if (copy > 0) profile += ",";
    profile += replaced(tile, "\"kernel\":\"", "\"kernel\":\"copy" + std::to_string(copy) + "_");
  }
  profile += "]}\n";
  const ScratchDirectory scratch;
  const std::string big = scratch.write("big.json", profile);
  // Every question as JSON, and the default question in the other formats too.
  std::vector<std::vector<std::string>> asked;
  for (const auto& question : kQuestions)
    asked.push_back(joined({"query", big, "--format", "json"}, question));
  for (const std::string format : {"table", "csv"})
    asked.push_back({"query", big, "--format", format});
  for (const auto& command : asked) {
    const auto one = run_program(joined(command, {"--jobs", "1"}));
    INFO(quarn_cli_test::command_line(command));
    REQUIRE(one.status == 0);
    for (const std::string jobs : {"2", "5"}) {
      const auto several = run_program(joined(command, {"--jobs", jobs}));
      CHECK(several.status == 0);
      CHECK(several.out == one.out);
    }
  }
}

TEST_CASE("several files are read as one profile, their tiles in argument order") {
  // The same profile whole and in three shards, the middle one without tiles.
  const ScratchDirectory scratch;
  const auto whole = run_program({"generate", "--tiles", "5", "--samples-per-tile", "40"});
  REQUIRE(whole.status == 0);
  const std::string first = whole.out.substr(0, whole.out.find("{\"physical_tile\":3"));
  REQUIRE(first.size() < whole.out.size());
  const std::string clock = whole.out.substr(0, whole.out.find("\"tiles\""));
  const std::string a = scratch.write("a.json", first.substr(0, first.rfind(',')) + "\n]}\n");
  const std::string b = scratch.write("b.json", clock + "\"tiles\": []}");
  const std::string c =
      scratch.write("c.json", clock + "\"tiles\": [\n" + whole.out.substr(first.size()));
  const std::string all = scratch.write("all.json", whole.out);
  for (const auto& question : kQuestions) {
    const auto expected = run_program(joined({"query", all, "--format", "json"}, question));
    REQUIRE(expected.status == 0);
    const auto sharded = run_program(joined({"query", a, b, c, "--format", "json"}, question));
    CHECK(sharded.status == 0);
    CHECK(sharded.out == expected.out);
  }
}

TEST_CASE("files of different clock rates, or standard input twice, are refused") {
  const ScratchDirectory scratch;
  const std::string slow = scratch.write("slow.json", R"({"clock_hz": 1000, "tiles": []})");
  const auto refused = run_program({"query", example("generated.json"), slow});
  CHECK(refused.status == 2);
  CHECK(refused.out.empty());
  CHECK(refused.err.find("slow.json has a clock rate of 1000 Hz but " + example("generated.json") +
                         " has 1330000000 Hz") != std::string::npos);

  const auto twice =
      run_program({"query", "-", "-"}, std::string(R"({"clock_hz": 1, "tiles": []})"));
  CHECK(twice.status == 2);
  CHECK(twice.err.find("standard input (-) can be read only once") != std::string::npos);

  for (const std::string jobs : {"0", "-1", "x", "257"}) {
    const auto bad = run_program({"query", example("generated.json"), "--jobs", jobs});
    INFO("--jobs " << jobs);
    CHECK(bad.status == 2);
    CHECK(bad.err.find("--jobs") != std::string::npos);
  }
}

TEST_CASE("a bad file among several is named, and nothing is printed") {
  const ScratchDirectory scratch;
  const std::string bad = scratch.write("bad.json", R"({"clock_hz": 1330000000, "tiles": [)");
  for (const std::string command : {"query", "export", "report"}) {
    const auto outcome = run_program({command, example("generated.json"), bad, "--jobs", "2"});
    INFO(command);
    CHECK(outcome.status == 2);
    CHECK(outcome.out.empty());
    CHECK(outcome.err.find("bad.json") != std::string::npos);
  }
}

}  // namespace
