// `balance` through the command: its JSON is the library's answer for the profile read
// whole, from JSON, compact files (chunks skipped by the index), standard input and several
// files read as one, on any number of threads; its CSV lists; bad values exit 2 with one
// message and nothing on standard output.
#include <catch2/catch.hpp>
#include <string>
#include <vector>

#include "quarn_balance/balance.hpp"
#include "quarn_balance/balance_json.hpp"
#include "quarn_package/profile_json.hpp"
#include "run_program.hpp"

namespace {

using quarn_cli_test::read_file;
using quarn_cli_test::run_program;
using quarn_cli_test::ScratchDirectory;

// Runs the program and returns its standard output. Any exit status but 0 ends the test case here,
// with the command line and the error text in the report, so callers can compare the result
// without checking the status themselves.
std::string succeeded(const std::vector<std::string>& arguments,
                      const std::optional<std::string>& input = std::nullopt) {
  const quarn_cli_test::Outcome outcome = run_program(arguments, input);
  INFO(quarn_cli_test::command_line(arguments) << "\n" << outcome.err);
  REQUIRE(outcome.status == 0);
  return outcome.out;
}

// One generated profile in both file forms and loaded in memory. The scratch directory is declared
// first because members are initialised in that order and both paths are built from it. The
// compact file is converted from the JSON file, so the two hold the same samples.
struct Profiles {
  ScratchDirectory scratch;
  std::string json = (scratch.path() / "run.json").string();
  std::string compact = (scratch.path() / "run.qprof").string();
  quarn_package::ProfileReport report;
  Profiles() {
    succeeded({"generate", "--shape", "realistic", "--tiles", "24", "--samples-per-tile", "3000",
               "--seed", "9", "-o", json});
    succeeded({"convert", json, "-o", compact});
    // Loaded once for the library's side of the comparisons; the tests below compute their
    // expected answers from this report.
    report = quarn_package::load_profile(json);
  }
};

}  // namespace

TEST_CASE("balance's JSON is the library's answer, however the profile is read") {
  const Profiles profiles;
  // The options and the question must say the same thing: one goes to the command, the other
  // straight to the library.
  struct Case {
    std::vector<std::string> options;
    quarn_balance::BalanceQuestion question;
  };
  // The first case passes no option, so it also checks that the command's defaults equal those of
  // a default question. In the last, "3-9,40" must become the ranges 3 to 9 and 40 to 40, with
  // both ends included.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--kind", "compute", "--group-by", "operation", "--limit", "5", "--reverse", "--sort-by",
        "balance"},
       {.query = {.group_by = quarn_profile::GroupBy::Operation,
                  .kind = quarn_profile::StepKind::Compute,
                  .limit = 5,
                  .reverse = true},
        .order = quarn_balance::BalanceOrder::Balance}},
      {{"--tile", "3-9,40", "--from", "1000", "--to", "90000", "--clip", "--group-by", "tile",
        "--sort-by", "held"},
       {.query = {.group_by = quarn_profile::GroupBy::Tile,
                  .tile_ranges = {{.first = 3, .last = 9}, {.first = 40, .last = 40}},
                  .window_from = 1000,
                  .window_to = 90000,
                  .clip = true},
        .order = quarn_balance::BalanceOrder::Held}},
  };
  for (const Case& item : cases) {
    // One expected text for each question, which every way of reading must reproduce byte for
    // byte.
    const std::string expected =
        quarn_balance::balance_json(quarn_balance::balance(profiles.report, item.question));
    // Two thread counts by two file forms: four runs for each question, besides the one from
    // standard input.
    for (const char* jobs : {"1", "3"}) {
      for (const std::string& file : {profiles.json, profiles.compact}) {
        std::vector<std::string> arguments = {"balance", file, "--format", "json", "--jobs", jobs};
        arguments.insert(arguments.end(), item.options.begin(), item.options.end());
        INFO(quarn_cli_test::command_line(arguments));
        CHECK(succeeded(arguments) == expected);
      }
    }
    std::vector<std::string> arguments = {"balance", "-", "--format", "json"};
    arguments.insert(arguments.end(), item.options.begin(), item.options.end());
    CHECK(succeeded(arguments, read_file(profiles.json)) == expected);
  }
}

TEST_CASE("several files are one profile: a tile in both adds its busy cycles up") {
  const Profiles profiles;
  const std::string both = succeeded(
      {"balance", profiles.json, profiles.compact, "--format", "json", "--group-by", "tile"});
  // The expected answer comes from a report whose tile list is appended to itself, so every tile
  // occurs twice with the same samples, as it does when both files are read.
  quarn_package::ProfileReport twice = profiles.report;
  twice.tiles.insert(twice.tiles.end(), profiles.report.tiles.begin(), profiles.report.tiles.end());
  const quarn_balance::BalanceReport answer =
      quarn_balance::balance(twice, {.query = {.group_by = quarn_profile::GroupBy::Tile}});
  CHECK(both == quarn_balance::balance_json(answer));
  const quarn_balance::BalanceReport once = quarn_balance::balance(profiles.report, {});
  // Busy cycles double on every tile, so the held cycles double too; the number of tiles must not,
  // since the second entry of a tile is no new tile.
  CHECK(answer.run.tiles == once.run.tiles);
  CHECK(answer.run.held_cycles == 2 * once.run.held_cycles);
}

TEST_CASE("balance's CSV writes one list, named as the JSON members") {
  const Profiles profiles;
  // Returns the first line of the CSV output, without its newline; the rows below it are not
  // looked at here.
  const auto header = [&](const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"balance", profiles.json, "--format", "csv"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const std::string text = succeeded(arguments);
    return text.substr(0, text.find('\n'));
  };
  CHECK(header({}) ==
        "phase,epoch,busy_tiles,held_cycles,holder,work_cycles,mean_cycles,balance,idle_cycles");
  CHECK(header({"--rows", "holders"}) == "physical_tile,held_count,held_cycles");
  CHECK(header({"--rows", "groups", "--group-by", "phase"}) ==
        "name,epoch,phase,critical_cycles,critical_samples,share");
  // Unlike the CSV, the table shows both lists in one output, so both headings are looked for.
  const std::string table = succeeded({"balance", profiles.json, "--limit", "3"});
  CHECK(table.find("phase occurrences") != std::string::npos);
  CHECK(table.find("the holders' samples by group") != std::string::npos);
}

TEST_CASE("balance refuses bad values with exit status 2 and prints nothing") {
  const Profiles profiles;
  // Each case pairs bad options with a part of the message they must cause. "--rows holders" is
  // refused only for want of "--format csv", as the test above shows it accepted with it.
  // "phase-cycles" is a figure that diff sorts by, but no choice here.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--sort-by", "idel"}, "did you mean 'idle'?"},
      {{"--rows", "holders"}, "--rows: only CSV"},
      {{"--format", "csv", "--rows", "tiles"}, "'tiles' is not one of the choices"},
      {{"--limit", "-1"}, "--limit"},
      {{"--sort-by", "phase-cycles"}, "'phase-cycles' is not one of the choices"},
      {{"--samples", "3"}, "--samples"},
  };
  for (const auto& [options, message] : cases) {
    std::vector<std::string> arguments = {"balance", profiles.json};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const quarn_cli_test::Outcome outcome = run_program(arguments);
    INFO(quarn_cli_test::command_line(arguments) << "\n" << outcome.err);
    CHECK(outcome.status == 2);
    CHECK(outcome.out.empty());
    // Only a part of the message is compared, so the wording around it may change.
    CHECK(outcome.err.find(message) != std::string::npos);
  }
}
