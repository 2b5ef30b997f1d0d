// `diff` end to end: the rows of a hand-made pair of profiles in every format,
// the JSON sides equal to what `query` writes, the gate's exit status and its
// messages, and the usage errors that leave no output behind.
#include <catch2/catch.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quarn_package/profile_json.hpp"
#include "run_program.hpp"

namespace {

using nlohmann::json;
using quarn_cli_test::example;
using quarn_cli_test::run_program;
using quarn_cli_test::ScratchDirectory;

// A profile of one tile at 1 GHz where each kernel runs once, in a phase of
// its own, for the given number of cycles.
std::string kernels(const std::vector<std::pair<std::string, std::uint32_t>>& runs) {
  // At 1 GHz a cycle lasts a nanosecond, so milliseconds are cycles divided by a million: 460
  // cycles read 0.000460 ms in the tests below.
  quarn_package::ProfileReport report{.clock_hz = 1'000'000'000};
  quarn_package::TileProfile tile{.physical_tile = 0};
  std::uint32_t cycle = 0;
  std::uint32_t phase = 0;
  for (const auto& [kernel, cycles] : runs) {
    // The kernels run back to back: each starts at the cycle where the one before it ended.
    // Counting the phase up here gives each its own, so a kernel's phase cycles equal its length.
    tile.samples.push_back({.step = {.phase = phase++,
                                     .kind = quarn_package::ProfileStepKind::Compute,
                                     .kernel = kernel},
                            .start_cycle = cycle,
                            .end_cycle = cycle + cycles});
    cycle += cycles;
  }
  report.tiles.push_back(std::move(tile));
  std::ostringstream text;
  quarn_package::write_profile(text, report);
  return text.str();
}

// grow and shrink change, appear and vanish are on one side only, same ties.
struct Pair {
  // Declared before the two paths because their initialisers write files into it.
  ScratchDirectory scratch;
  // Laid end to end: grow 0 to 100, shrink 100 to 400, vanish 400 to 450, same 450 to 460. The
  // end, 460, is the base span in the expected table.
  std::string base = scratch.write(
      "base.json", kernels({{"grow", 100}, {"shrink", 300}, {"vanish", 50}, {"same", 10}}));
  // Here grow runs 0 to 180, shrink 180 to 380, appear 380 to 460 and same 460 to 470. So same
  // begins 10 cycles later than in the base although its length is equal.
  std::string fresh = scratch.write(
      "new.json", kernels({{"grow", 180}, {"shrink", 200}, {"appear", 80}, {"same", 10}}));
};

TEST_CASE("diff shows the totals, then each group's sides and change, largest change first") {
  const Pair pair;
  // Of the five groups the limit keeps three. By size of change they are shrink (-100), appear and
  // grow (+80 each), then vanish (-50) and same (0), so the last two are dropped. The sign does
  // not count for the order.
  const auto outcome = run_program({"diff", pair.base, pair.fresh, "--limit", "3"});
  REQUIRE(outcome.status == 0);
  CHECK(outcome.err.empty());
  // The percentages are relative to the base: the span gives 10 / 460 = +2.2%, shrink -100 / 300 =
  // -33.3%. appear has no base to divide by, so its % line stays empty, while its change counts
  // from 0. The totals still cover all four samples of each side, whatever the limit.
  CHECK(outcome.out == "base  " + pair.base + "\nnew   " + pair.fresh + R"(

                   base         new     change  change %
tiles                 1           1          0      0.0%
samples               4           4          0      0.0%
matched               4           4          0      0.0%
span cycles         460         470        +10     +2.2%
span ms        0.000460    0.000470  +0.000010     +2.2%
clock Hz     1000000000  1000000000          0      0.0%

status  side     phase      phase    work  samples     p50     p95     max  active  kernel
                cycles         ms  cycles           cycles  cycles  cycles   tiles
both    base       300   0.000300     300        1     300     300     300    1.00  shrink
        new        200   0.000200     200        1     200     200     200    1.00
        change    -100  -0.000100    -100        0    -100    -100    -100    0.00
        %       -33.3%     -33.3%  -33.3%     0.0%  -33.3%  -33.3%  -33.3%    0.0%

added   base         -          -       -        -       -       -       -       -  appear
        new         80   0.000080      80        1      80      80      80    1.00
        change     +80  +0.000080     +80       +1     +80     +80     +80   +1.00
        %

both    base       100   0.000100     100        1     100     100     100    1.00  grow
        new        180   0.000180     180        1     180     180     180    1.00
        change     +80  +0.000080     +80        0     +80     +80     +80    0.00
        %       +80.0%     +80.0%  +80.0%     0.0%  +80.0%  +80.0%  +80.0%    0.0%
)");
}

TEST_CASE("diff CSV puts both sides of each statistic side by side, empty for a missing side") {
  const Pair pair;
  const auto outcome =
      run_program({"diff", pair.base, pair.fresh, "--sort-by", "name", "--format", "csv"});
  REQUIRE(outcome.status == 0);
  // The columns come in pairs, base before new, after the name and the status.
  const std::string header =
      "name,status,base_sample_count,new_sample_count,base_tile_count,new_tile_count,"
      "base_phase_count,new_phase_count,base_phase_cycles,new_phase_cycles,base_phase_ms,"
      "new_phase_ms,base_work_cycles,new_work_cycles,base_average_active_tiles,"
      "new_average_active_tiles,base_mean_cycles,new_mean_cycles,base_p50_cycles,new_p50_cycles,"
      "base_p95_cycles,new_p95_cycles,base_maximum_cycles,new_maximum_cycles,base_first_offset,"
      "new_first_offset,base_last_offset,new_last_offset\n";
  // All five groups appear, sorted by name. In the row of same, the offsets 450,460 and 460,470
  // are its start in both files and then its end. A group missing from one side leaves that side's
  // fields empty rather than 0, so vanish ends with a comma.
  CHECK(outcome.out == header +
                           "appear,added,,1,,1,,1,,80,,8e-05,,80,,1,,80,,80,,80,,80,,380,,460\n"
                           "grow,both,1,1,1,1,1,1,100,180,0.0001,0.00018,100,180,1,1,100,180,100,"
                           "180,100,180,100,180,0,0,100,180\n"
                           "same,both,1,1,1,1,1,1,10,10,1e-05,1e-05,10,10,1,1,10,10,10,10,10,10,"
                           "10,10,450,460,460,470\n"
                           "shrink,both,1,1,1,1,1,1,300,200,0.0003,0.0002,300,200,1,1,300,200,"
                           "300,200,300,200,300,200,100,180,400,380\n"
                           "vanish,removed,1,,1,,1,,50,,5e-05,,50,,1,,50,,50,,50,,50,,400,,450,\n");
}

TEST_CASE("diff CSV adds the dimension columns of the grouping") {
  // The same file on both sides will do, since only the start of the header is checked.
  const auto outcome = run_program({"diff", example("generated.json"), example("generated.json"),
                                    "--group-by", "phase", "--limit", "1", "--format", "csv"});
  REQUIRE(outcome.status == 0);
  // rfind with position 0 matches only at the very start, so this tests for a prefix.
  CHECK(outcome.out.rfind("name,status,epoch,phase,base_sample_count,", 0) == 0);
}

// A program that reads `query --format json` reads each side of `diff` alike.
TEST_CASE("diff JSON holds exactly what query writes, for the totals and for each side") {
  const ScratchDirectory scratch;
  const std::string base = example("generated.json");
  // Without -o, generate writes the profile to standard output, which is saved here as the new
  // side.
  const std::string fresh = scratch.write(
      "run.json", run_program({"generate", "--tiles", "8", "--samples-per-tile", "300"}).out);
  // The asked percentiles and the histogram, metadata groups and a clipped window too.
  const std::vector<std::vector<std::string>> questions = {
      {"--group-by", "operation", "--kind", "compute", "--at", "1ms", "--format", "json"},
      {"--group-by", "meta:layer", "--from", "1ms", "--to", "3ms", "--clip", "--percentiles",
       "50,99.9", "--histogram", "--sort-by", "p99.9", "--format", "json"},
  };
  for (const std::vector<std::string>& question : questions) {
    // Appends the same options to every command, so diff and the two queries answer one question.
    // Each must succeed before its output is parsed.
    const auto ask = [&question](std::vector<std::string> arguments) {
      arguments.insert(arguments.end(), question.begin(), question.end());
      const auto outcome = run_program(arguments);
      REQUIRE(outcome.status == 0);
      return json::parse(outcome.out);
    };
    const json compared = ask({"diff", base, fresh});
    json base_answer = ask({"query", base});
    json new_answer = ask({"query", fresh});

    // Only base, new and groups: a further member would go unnoticed by the comparisons below.
    REQUIRE(compared.size() == 3);
    // Takes the answer by value, since erasing must not touch the caller's copy: its groups are
    // still needed for by_name.
    const auto totals = [](json answer) {
      answer.erase("groups");
      answer.erase("samples");
      return answer;
    };
    CHECK(compared.at("base") == totals(base_answer));
    CHECK(compared.at("new") == totals(new_answer));
    // Expected for both questions, though only the first passes --at.
    CHECK(compared.at("base").contains("at_offset"));

    // Finds a group by its name, so the rows can be compared whatever order each command lists
    // them in.
    const auto by_name = [](const json& answer) {
      std::map<std::string, json> groups;
      for (const json& group : answer.at("groups")) groups.emplace(group.at("name"), group);
      return groups;
    };
    const auto base_groups = by_name(base_answer);
    const auto new_groups = by_name(new_answer);
    std::set<std::string> names;
    for (const json& row : compared.at("groups")) {
      const std::string name = row.at("name");
      CAPTURE(name);
      CHECK(row.size() == 4);
      // insert reports false for a name seen before, so a group that has two rows fails here.
      CHECK(names.insert(name).second);
      const bool in_base = base_groups.count(name) == 1;
      const bool in_new = new_groups.count(name) == 1;
      // A row whose name is on neither side would count as added here; the comparison of the name
      // sets at the end catches it.
      CHECK(row.at("status") == (in_base && in_new ? "both" : in_base ? "removed" : "added"));
      // A missing side is written as null, not left out, which is why each row has four members.
      CHECK(row.at("base") == (in_base ? base_groups.at(name) : json(nullptr)));
      CHECK(row.at("new") == (in_new ? new_groups.at(name) : json(nullptr)));
    }
    // Every group of either side has its row.
    std::set<std::string> all;
    for (const auto& [name, group] : base_groups) all.insert(name);
    for (const auto& [name, group] : new_groups) all.insert(name);
    CHECK(names == all);
  }
}

TEST_CASE("--fail-above exits 3 after the output when a figure grew by more than PCT") {
  const Pair pair;
  struct Case {
    // The gate and its value must come first: the loop below removes arguments 3 and 4 by position
    // to get the command without the gate.
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  // Growth from 0 has no percentage, so the message gives none, and appear is reported at each of
  // the thresholds tried on phase cycles over all groups.
  const std::string appear =
      "quarn-profile: regression: appear (added): phase cycles grew from 0 to 80, more than ";
  const std::string grow =
      "quarn-profile: regression: grow: phase cycles grew from 100 to 180 (+80.00%), more than ";
  // grow rises by 80 / 100 = 80%, which lies between the thresholds 79.999999 and 80. The other
  // three never fail the gate, as they shrink, vanish or stay equal. The figure compared is the
  // one sorted by: with samples, grow has 1 on both sides and only appear is left. A '%' after the
  // number is accepted and not printed twice.
  const Case cases[] = {
      {{"--fail-above", "50"}, 3, appear + "50%\n" + grow + "50%\n"},
      // Exactly 80 percent is not more than 80 percent.
      {{"--fail-above", "80"}, 3, appear + "80%\n"},
      {{"--fail-above", "79.999999%"}, 3, appear + "79.999999%\n" + grow + "79.999999%\n"},
      // The gate sees every group, not only the rows that --limit keeps.
      {{"--fail-above", "0", "--limit", "1"}, 3, appear + "0%\n" + grow + "0%\n"},
      {{"--fail-above", "1", "--kernel", "shrink"}, 0, ""},
      {{"--fail-above", "1", "--sort-by", "samples"},
       3,
       "quarn-profile: regression: appear (added): samples grew from 0 to 1, more than 1%\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"diff", pair.base, pair.fresh};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    CAPTURE(quarn_cli_test::command_line(arguments));
    const auto gated = run_program(arguments);
    CHECK(gated.status == c.status);
    CHECK(gated.err == c.err);
    // The output is the same as without the gate.
    arguments.erase(arguments.begin() + 3, arguments.begin() + 5);
    CHECK(gated.out == run_program(arguments).out);
  }

  SECTION("-o writes the file in full before the gate fails") {
    const std::string target = (pair.scratch.path() / "changes.json").string();
    const auto gated = run_program(
        {"diff", pair.base, pair.fresh, "--fail-above", "5", "--format", "json", "-o", target});
    // Status 3 tells a regression from a usage error, which exits with 2.
    CHECK(gated.status == 3);
    CHECK(gated.out.empty());
    // All five groups are in the file: the two that failed the gate and the three that did not.
    CHECK(json::parse(quarn_cli_test::read_file(target)).at("groups").size() == 5);
  }
}

TEST_CASE("diff reads either profile from standard input") {
  const Pair pair;
  // CSV is compared because it does not name its inputs; the table's first lines show both paths,
  // and these differ between the two runs.
  const auto from_file = run_program({"diff", pair.base, pair.fresh, "--format", "csv"});
  const auto from_input = run_program({"diff", pair.base, "-", "--format", "csv"},
                                      quarn_cli_test::read_file(pair.fresh));
  REQUIRE(from_input.status == 0);
  CHECK(from_input.out == from_file.out);
}

TEST_CASE("diff refuses bad input with one message, exit 2 and no output") {
  const Pair pair;
  // This file is never created, so opening it has to fail.
  const std::string missing = (pair.scratch.path() / "missing.json").string();
  const std::string target = (pair.scratch.path() / "out.txt").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Each case gives the whole error text. Percentages are refused when negative, when no digit
  // follows the point, or past 6 decimals. The largest one allowed is 2^64 - 1 counted in
  // millionths of a percent, and the case tried is one millionth above it. Two cases, the unknown
  // format and the missing NEW, also end with a line that points to the help.
  const Case cases[] = {
      {{"diff", pair.base, pair.fresh, "--sort-by", "name", "--fail-above", "5"},
       "quarn-profile: error: --fail-above: --sort-by name has no figure to compare; choose "
       "a figure such as phase-cycles, work-cycles, max or samples\n"},
      {{"diff", pair.base, pair.fresh, "--fail-above", "-5"},
       "quarn-profile: error: --fail-above: '-5' is not a percentage; write a number of percent "
       "such as 5 or 2.5\n"},
      {{"diff", pair.base, pair.fresh, "--fail-above", "5."},
       "quarn-profile: error: --fail-above: '5.' is not a percentage; write a number of percent "
       "such as 5 or 2.5\n"},
      {{"diff", pair.base, pair.fresh, "--fail-above", "0.0000001"},
       "quarn-profile: error: --fail-above: '0.0000001' has more than 6 decimals\n"},
      {{"diff", pair.base, pair.fresh, "--fail-above", "18446744073709.551616"},
       "quarn-profile: error: --fail-above: 18446744073709.551616 is out of range; the largest "
       "allowed is 18446744073709.551615\n"},
      {{"diff", pair.base, pair.fresh, "--samples", "3"},
       "quarn-profile: error: --samples: a comparison lists no samples; ask query or report "
       "about one profile for them\n"},
      {{"diff", "-", "-"},
       "quarn-profile: error: both profiles are '-', but standard input can be read only once; "
       "name at least one file\n"},
      {{"diff", pair.base, missing},
       "quarn-profile: error: " + missing + ": cannot open: No such file or directory\n"},
      {{"diff", pair.base, pair.fresh, "--format", "html"},
       "quarn-profile: error: --format: 'html' is not one of the choices: table, json, csv\n"
       "Run 'quarn-profile diff --help' for usage.\n"},
      {{"diff", pair.base},
       "quarn-profile: error: NEW is required\nRun 'quarn-profile diff --help' for usage.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // Every case names an output file, so that the check after the loop can tell whether any of
    // them created it.
    arguments.insert(arguments.end(), {"-o", target});
    CAPTURE(quarn_cli_test::command_line(arguments));
    const auto outcome = run_program(arguments);
    CHECK(outcome.status == 2);
    CHECK(outcome.out.empty());
    CHECK(outcome.err == c.error);
  }
  // Only the two inputs are left: no failed run wrote out.txt or left another file beside it.
  CHECK(pair.scratch.entries() == std::vector<std::string>{"base.json", "new.json"});
}

}  // namespace
