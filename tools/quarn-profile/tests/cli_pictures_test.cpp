// `export` and `report` end to end: the files they write agree with the
// engine, they take the query's options, and bad input leaves no file behind.
#include <catch2/catch.hpp>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_package/profile_json.hpp"
#include "quarn_profile/query.hpp"
#include "run_program.hpp"

namespace {

using nlohmann::json;
using quarn_cli_test::example;
using quarn_cli_test::read_file;
using quarn_cli_test::run_program;
using quarn_cli_test::ScratchDirectory;

// The JSON document embedded in a report page.
json report_data(const std::string& page) {
  // Has to match the page's tag to the letter, including the order of its attributes.
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const std::size_t begin = page.find(open);
  REQUIRE(begin != std::string::npos);
  // Takes the first closing tag after the opening one. Were that tag to occur inside the data, the
  // text would be cut short there and fail to parse.
  const std::size_t end = page.find("</script>", begin);
  REQUIRE(end != std::string::npos);
  // begin marks the start of the opening tag, so its length is added to reach the data and
  // subtracted again from the distance to the closing tag.
  return json::parse(page.substr(begin + open.size(), end - begin - open.size()));
}

// FNV-1a over every byte: pins an output without holding a copy of it.
std::uint64_t fingerprint(const std::string& bytes) {
  std::uint64_t value = 0xcbf29ce484222325ULL;
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise widen to a
  // negative number and flip the upper bits too. The product wraps modulo 2^64, as unsigned
  // arithmetic does.
  for (const char byte : bytes)
    value = (value ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
  return value;
}

}  // namespace

// The pictures' bytes do not depend on the input's form, and stay as they
// were: the same files in JSON and compact form (named alike, since the
// outputs carry their names), with long templated names, metadata, two files
// whose tiles come out of order, filters and ranges, give the pinned pages and
// traces; standard input gives the same as the files. A report page's pin
// covers its script too: a change of the page's script is pinned anew.
TEST_CASE("export and report write the same pinned bytes from either file form") {
  const ScratchDirectory scratch;
  // Both folders hold files named "run" and "more", without an extension, so the names shown in
  // the output cannot tell the two forms apart.
  for (const char* form : {"json", "qprof"}) {
    const std::filesystem::path folder = scratch.path() / form;
    std::filesystem::create_directories(folder);
    // The pins rest on these exact shapes, sizes and seeds. A changed argument means a different
    // profile and so new pins.
    REQUIRE(run_program({"generate", "--shape", "realistic", "--tiles", "12", "--samples-per-tile",
                         "700", "--seed", "5", "--to", form, "-o", (folder / "run").string()})
                .status == 0);
    REQUIRE(run_program({"generate", "--shape", "adversarial", "--tiles", "6", "--samples-per-tile",
                         "200", "--seed", "2", "--to", form, "-o", (folder / "more").string()})
                .status == 0);
  }
  struct Case {
    std::vector<std::string> arguments;  // "@run" and "@more" name the profiles
    // The fingerprint expected of standard output, the same for both forms.
    std::uint64_t print;
    bool from_stdin = false;  // also read "@run" from standard input
  };
  const std::vector<Case> cases{
      {{"export", "@run", "@more", "--phase", "3-200", "--meta", "layer"}, 0xc26110e6699b5aa3ULL},
      {{"export", "@run", "--tile", "2-7", "--kind", "compute", "--jobs", "3"},
       0x48a6a19ab5dc19b5ULL,
       true},
      {{"report", "@run", "@more", "--group-by", "operation", "--samples", "10", "--tile", "0-9"},
       0x152d720491f68c24ULL},
      {{"report", "@run", "--group-by", "phase", "--limit", "20", "--samples", "3", "--meta",
        "dtype", "--jobs", "1"},
       0xd58e521b79fd1d2fULL,
       true},
      {{"report", "@run", "--compare", "@more", "--group-by", "kernel"}, 0xf4819e7241adffe8ULL},
  };
  for (const Case& pinned : cases) {
    // Collects this case's outputs from standard input, the JSON form first and then the compact
    // one. It stays empty for cases without from_stdin.
    std::vector<std::string> piped;
    for (const char* form : {"json", "qprof"}) {
      // Works on a copy, because the placeholders stand for different files in each round.
      std::vector<std::string> arguments = pinned.arguments;
      for (std::string& argument : arguments) {
        // "@run" becomes the file "run" in the folder of the current form.
        if (argument.starts_with('@'))
          argument = (scratch.path() / form / argument.substr(1)).string();
      }
      INFO(quarn_cli_test::command_line(arguments));
      const auto outcome = run_program(arguments);
      REQUIRE(outcome.status == 0);
      // Both forms are held against one pin, which also proves them equal to each other.
      CHECK(fingerprint(outcome.out) == pinned.print);
      if (pinned.from_stdin) {
        // Replaces the first argument after the command, so a case with from_stdin must have
        // "@run" there and name no second profile.
        arguments[1] = std::string("-");
        piped.push_back(
            run_program(arguments, read_file((scratch.path() / form / "run").string())).out);
      }
    }
    if (!piped.empty()) {
      // The exit status of the piped runs is not looked at, and two failed runs that printed
      // nothing would compare equal. This check rules that out.
      CHECK(!piped[0].empty());
      // Output from standard input is compared between the two forms, not with the pin taken from
      // the named file.
      CHECK(piped[0] == piped[1]);
    }
  }
}

namespace {

// Catch runs the whole body once per generated filter list, and both lists must select the same
// samples.
TEST_CASE("export writes one event per sample that the same filters match") {
  // The second form adds ranges up to 2^32 - 1 that hold no tile or phase of the profile.
  const std::vector<std::string> filters =
      GENERATE(std::vector<std::string>{"--tile", "0-3,9", "--phase", "2-40"},
               std::vector<std::string>{"--tile", "9,70000-4294967295,0-3", "--phase",
                                        "2-40,1000000-4294967295"});
  const ScratchDirectory scratch;
  const std::string trace = (scratch.path() / "run.trace.json").string();
  std::vector<std::string> arguments{"export", example("generated.json"), "--kind", "compute", "-o",
                                     trace};
  arguments.insert(arguments.end(), filters.begin(), filters.end());
  const auto outcome = run_program(arguments);
  REQUIRE(outcome.status == 0);
  // With -o the trace goes to the file, and standard output stays empty.
  CHECK(outcome.out.empty());
  CHECK(outcome.err.empty());

  quarn_profile::Query question;
  question.kind = quarn_profile::StepKind::Compute;
  // The command line's filters spelled out for the engine: "0-3,9" is these five tiles, and "2-40"
  // includes both of its ends.
  question.tiles = {0, 1, 2, 3, 9};
  for (std::uint32_t phase = 2; phase <= 40; ++phase) question.phases.insert(phase);
  const auto expected =
      quarn_profile::query(quarn_package::load_profile(example("generated.json")), question);
  // Without a match the count below could be right at 0 against 0 and prove nothing.
  REQUIRE(expected.matched_sample_count > 0);

  const json parsed = json::parse(read_file(trace));
  std::uint64_t events = 0;
  for (const json& event : parsed.at("traceEvents")) {
    // In the trace event format "X" marks a complete event, one with a start and a duration. Here
    // these are the samples, while entries such as process_name only label the trace and are not
    // counted.
    if (event.at("ph") == "X") {
      ++events;
      CHECK(event.at("cat") == "compute");
    } else if (event.at("name") == "process_name") {
      CHECK(event.at("args").at("name") == "generated.json");
    }
  }
  CHECK(events == expected.matched_sample_count);
}

TEST_CASE("export notes on standard error that a clock rate of 0 makes cycles microseconds") {
  const ScratchDirectory scratch;
  quarn_package::ProfileReport report{.clock_hz = 0};
  // One sample of 40 cycles, so the duration in the trace shows directly whether cycles were
  // scaled.
  report.tiles.push_back({.physical_tile = 1, .samples = {{.start_cycle = 0, .end_cycle = 40}}});
  std::ostringstream profile;
  quarn_package::write_profile(profile, report);
  const std::string path = scratch.write("slow.json", profile.str());
  const auto outcome = run_program({"export", path});
  // A clock rate of 0 is worth a note but is not an error: the export still succeeds.
  REQUIRE(outcome.status == 0);
  CHECK(outcome.err.find("clock rate of 0") != std::string::npos);
  CHECK(outcome.err.find("slow.json") != std::string::npos);
  // The note goes to standard error, so standard output still parses as JSON.
  const json parsed = json::parse(outcome.out);
  // The last event is the sample. Trace durations are in microseconds, and the 40 cycles are
  // carried over as 40.
  CHECK(parsed.at("traceEvents").back().at("dur").get<double>() == 40.0);
}

TEST_CASE("report writes a page whose data is the query's answer") {
  const ScratchDirectory scratch;
  const std::string page = (scratch.path() / "report.html").string();
  const auto outcome =
      run_program({"report", example("generated.json"), "--group-by", "phase", "--sort-by", "name",
                   "--limit", "5", "--samples", "3", "--meta", "block", "-o", page});
  REQUIRE(outcome.status == 0);
  const json data = report_data(read_file(page));
  // Puts the same question to query. The options here and in the report call above must stay
  // alike, or the two answers are no longer comparable.
  const auto answer =
      run_program({"query", example("generated.json"), "--group-by", "phase", "--sort-by", "name",
                   "--limit", "5", "--samples", "3", "--meta", "block", "--format", "json"});
  REQUIRE(answer.status == 0);
  const json expected = json::parse(answer.out);
  // The page names the profile by its bare file name.
  CHECK(data.at("profile") == "generated.json");
  CHECK(data.at("group_by") == "phase");
  CHECK(data.at("matched_sample_count") == expected.at("matched_sample_count"));
  REQUIRE(data.at("groups").size() == expected.at("groups").size());
  for (std::size_t row = 0; row < expected.at("groups").size(); ++row) {
    CHECK(data.at("groups")[row].at("name") == expected.at("groups")[row].at("name"));
    CHECK(data.at("groups")[row].at("phase_cycles") ==
          expected.at("groups")[row].at("phase_cycles"));
  }
  CHECK(data.at("samples").size() == 3);
}

TEST_CASE("report --compare writes a page whose rows are diff's") {
  const ScratchDirectory scratch;
  const std::string page = (scratch.path() / "diff.html").string();
  // Without -o, generate prints the profile, and the scratch file made from it serves as the new
  // side of the comparison.
  const std::string fresh = scratch.write(
      "new.json",
      run_program({"generate", "--tiles", "16", "--samples-per-tile", "600", "--seed", "9"}).out);
  // Shared by the report and the diff calls, so that both answer the same question.
  const std::vector<std::string> question = {"--sort-by", "work-cycles", "--limit",
                                             "12",        "--kind",      "compute"};
  std::vector<std::string> arguments = {
      "report", example("generated.json"), "--compare", fresh, "-o", page};
  arguments.insert(arguments.end(), question.begin(), question.end());
  REQUIRE(run_program(arguments).status == 0);

  const std::string html = read_file(page);
  // A comparison page embeds its data under another id than a plain report, so report_data does
  // not find it.
  const std::string open = "<script type=\"application/json\" id=\"comparison-data\">";
  const std::size_t begin = html.find(open);
  REQUIRE(begin != std::string::npos);
  const std::size_t end = html.find("</script>", begin);
  const json data = json::parse(html.substr(begin + open.size(), end - begin - open.size()));
  // The base file comes before the new one, matching the roles that report gives to its argument
  // and to --compare.
  arguments = {"diff", example("generated.json"), fresh, "--format", "json"};
  arguments.insert(arguments.end(), question.begin(), question.end());
  const auto answer = run_program(arguments);
  REQUIRE(answer.status == 0);
  const json expected = json::parse(answer.out);

  CHECK(data.at("base_profile") == "generated.json");
  CHECK(data.at("new_profile") == "new.json");
  // The kind and the limit are listed in words. The sort order is not counted among the filters.
  CHECK(data.at("filters") == json::array({"kind is compute", "at most 12 groups"}));
  CHECK(data.at("base") == expected.at("base"));
  CHECK(data.at("new") == expected.at("new"));
  // The limit of 12 is reached on both sides, which keeps the fixed loop bound below within both
  // lists.
  REQUIRE(data.at("groups").size() == 12);
  REQUIRE(expected.at("groups").size() == 12);
  for (std::size_t row = 0; row < 12; ++row) {
    const json& shown = data.at("groups")[row];
    const json& listed = expected.at("groups")[row];
    CHECK(shown.at("name") == listed.at("name"));
    CHECK(shown.at("status") == listed.at("status"));
    for (const char* side : {"base", "new"}) {
      // A side can be null in a row. Both answers must agree on that first, since looking up
      // work_cycles in a null would throw.
      CHECK(shown.at(side).is_null() == listed.at(side).is_null());
      if (!listed.at(side).is_null()) {
        CHECK(shown.at(side).at("work_cycles") == listed.at(side).at("work_cycles"));
      }
    }
  }
}

TEST_CASE("export and report refuse bad input with one message and write nothing") {
  const ScratchDirectory scratch;
  // Every case names this as its output, and no run may create it.
  const std::string target = (scratch.path() / "out").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each message is a fragment that must appear on standard error, naming the file or the option
  // at fault. The malformed profile is written while this list is built, so it is there before the
  // first run.
  const Case cases[] = {
      {{"export", (scratch.path() / "missing.json").string(), "-o", target}, "missing.json"},
      {{"export", example("generated.json"), "--tile", "3-x", "-o", target}, "--tile"},
      {{"export", example("generated.json"), "--group-by", "phase", "-o", target}, "--group-by"},
      {{"report", example("generated.json"), "--kind", "both", "-o", target}, "--kind"},
      {{"report", example("generated.json"), "--format", "csv", "-o", target}, "--format"},
      {{"report", example("generated.json"), "--compare", (scratch.path() / "gone.json").string(),
        "-o", target},
       "gone.json"},
      {{"report", example("generated.json"), "--compare", example("generated.json"), "--samples",
        "3", "-o", target},
       "--samples: a comparison lists no samples"},
      {{"report", scratch.write("bad.json", "{\"clock_hz\": -1}"), "-o", target}, "bad.json"},
  };
  for (const Case& c : cases) {
    CAPTURE(quarn_cli_test::command_line(c.arguments));
    const auto outcome = run_program(c.arguments);
    // Bad options and unreadable or malformed files share this exit status.
    CHECK(outcome.status == 2);
    CHECK(outcome.out.empty());
    CHECK(outcome.err.find(c.message) != std::string::npos);
  }
  // Checked once after all the runs. An output file left in the scratch directory by one of them
  // would show up beside the malformed input, which the test wrote itself.
  CHECK(scratch.entries() == std::vector<std::string>{"bad.json"});
}

}  // namespace
