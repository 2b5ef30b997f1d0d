// Failures: every bad input gets one message and exit status 2 with nothing
// on standard output; a failed write exits 1; -o never leaves a partial file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <catch2/catch.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using quarn_cli_test::example;
using quarn_cli_test::run_program;
using quarn_cli_test::ScratchDirectory;

// Runs the program once per table row and compares its exit status, standard output and standard
// error with what the row expects. The error text is compared whole, so a reworded message, a
// changed list of choices or a missing final newline fails the row. A new subcommand, group key or
// sort key therefore means editing the rows that spell out those lists.
TEST_CASE("bad options and bad profiles: exit 2, one clear message, no output") {
  const ScratchDirectory scratch;
  const std::string wrap = example("counter-wrap.json");
  // Valid JSON whose clock rate has the wrong sign, so a plain query is refused while the profile
  // is being read, before any option value matters.
  const std::string negative_clock =
      scratch.write("negative.json", R"({"clock_hz": -1, "tiles": []})");
  // Paired with --at 5us below: a rate of 0 gives a time no cycle to convert to, and the expected
  // message blames --at and names this path, not the profile's syntax.
  const std::string zero_clock = scratch.write("zero.json", R"({"clock_hz": 0, "tiles": []})");
  // The path is built but nothing is written there, so opening it must fail with the system's own
  // text for a file that does not exist.
  const std::string missing = (scratch.path() / "missing.json").string();
  // The scratch directory itself serves as the PROFILE argument. A directory can be opened for
  // reading on Linux although its bytes cannot be read, so it has a message of its own.
  const std::string directory = scratch.path().string();
  // Ends the messages of query rows that point the user to the help. Other rows leave it out
  // because their message already says how to write the value, and the exact comparison checks
  // that difference too.
  const std::string usage = "Run 'quarn-profile query --help' for usage.\n";

  struct Case {
    // Words after the program name. The first row leaves this empty to run the program with no
    // subcommand at all.
    std::vector<std::string> arguments;
    // The complete text expected on standard error, including the prefix and the last newline.
    std::string error;
  };
  // Numeric rows sit just past a limit: 4294967296 is 2^32, one above the largest tile number, and
  // 18446744073709551616 is 2^64, one above the largest limit. Window rows cover reversed and
  // empty windows, since --from 3 --to 3 holds no cycle. With wrap's clock of 1500000000 Hz, 1us
  // is cycle 1500, which lies after 1000, and 13000000000s would be cycle 1.95e19, beyond the
  // 64-bit maximum of about 1.84e19.
  const Case cases[] = {
      {{},
       "quarn-profile: error: A subcommand is required\nRun 'quarn-profile --help' for usage.\n"},
      {{"frobnicate", "x.json"},
       "quarn-profile: error: 'frobnicate' is not a command; the commands are query, balance, "
       "diff, generate, export, report, convert, serve\nRun 'quarn-profile --help' for usage.\n"},
      {{"qeury", "x.json"},
       "quarn-profile: error: 'qeury' is not a command; did you mean 'query'? The commands are "
       "query, balance, diff, generate, export, report, convert, serve\nRun 'quarn-profile --help' "
       "for usage.\n"},
      {{"--hlep"},
       "quarn-profile: error: The following argument was not expected: --hlep; did you mean "
       "--help?\nRun 'quarn-profile --help' for usage.\n"},
      {{"query", wrap, "--gruop-by", "phase"},
       "quarn-profile: error: The following argument was not expected: --gruop-by; did you mean "
       "--group-by?\n" +
           usage},
      {{"query", wrap, "--limt=3"},
       "quarn-profile: error: The following argument was not expected: --limt=3; did you mean "
       "--limit?\n" +
           usage},
      {{"query"}, "quarn-profile: error: PROFILE is required\n" + usage},
      {{"query", wrap, "--bogus"},
       "quarn-profile: error: The following argument was not expected: --bogus\n" + usage},
      {{"query", wrap, "--at"}, "quarn-profile: error: --at: 1 required INSTANT missing\n" + usage},
      {{"query", wrap, "--group-by", "colour"},
       "quarn-profile: error: --group-by: 'colour' is not one of the choices: kind, kernel, "
       "operation, phase, tile, meta:NAME\n"},
      {{"query", wrap, "--sort-by", "fastest"},
       "quarn-profile: error: --sort-by: 'fastest' is not one of the choices: phase-cycles, "
       "work-cycles, maximum-cycles, samples, name, tiles, phases, phase-ms, active-tiles, mean, "
       "p50, p95, max, first, last, pNN\n"},
      {{"query", wrap, "--group-by", "kernal"},
       "quarn-profile: error: --group-by: 'kernal' is not one of the choices: kind, kernel, "
       "operation, phase, tile, meta:NAME; did you mean 'kernel'?\n"},
      {{"query", wrap, "--group-by", "1"},  // not the number an enumerator converts to
       "quarn-profile: error: --group-by: '1' is not one of the choices: kind, kernel, "
       "operation, phase, tile, meta:NAME\n"},
      {{"query", wrap, "--group-by", "meta:"},
       "quarn-profile: error: --group-by: 'meta:' names no metadata entry; write meta:NAME, such "
       "as meta:block\n"},
      {{"query", wrap, "--from", "20", "--to", "10"},
       "quarn-profile: error: --from 20 and --to 10: the window's start must come before its "
       "end\n"},
      {{"query", wrap, "--from", "3", "--to", "3"},
       "quarn-profile: error: --from 3 and --to 3: the window's start must come before its "
       "end\n"},
      {{"query", wrap, "--from", "1us", "--to", "1000"},
       "quarn-profile: error: --from 1us (cycle 1500) and --to 1000: the window's start must "
       "come before its end\n"},
      {{"query", wrap, "--to", "3parsecs"},
       "quarn-profile: error: --to: '3parsecs' is neither a cycle count nor a time; write cycles "
       "such as 1500 or a time such as 2.5us, with one of the units ns, us, ms, s\n"},
      {{"query", wrap, "--clip"},
       "quarn-profile: error: --clip needs a window: give --from or --to (or both)\n"},
      {{"query", wrap, "--percentiles", "0"},
       "quarn-profile: error: --percentiles: 0 is out of range; each percentile must be above 0 "
       "and at most 100\n"},
      {{"query", wrap, "--percentiles", "50,100.001"},
       "quarn-profile: error: --percentiles: 100.001 is out of range; each percentile must be "
       "above 0 and at most 100\n"},
      {{"query", wrap, "--percentiles", "99.9999"},
       "quarn-profile: error: --percentiles: '99.9999' has more than 3 decimals; the finest is "
       "0.001\n"},
      {{"query", wrap, "--percentiles", "1,2,3,4,5,6,7,8,9"},
       "quarn-profile: error: --percentiles: '1,2,3,4,5,6,7,8,9' asks for 9 percentiles; at most "
       "8 are allowed\n"},
      {{"query", wrap, "--percentiles", "50,,90"},
       "quarn-profile: error: --percentiles: '' is not a percentage; write numbers such as "
       "50,90,99.9\n"},
      {{"query", wrap, "--sort-by", "p99"},
       "quarn-profile: error: --sort-by: 'p99' is not an asked percentile; none are asked for "
       "(add them with --percentiles)\n"},
      {{"query", wrap, "--percentiles", "50,99.9", "--sort-by", "p99"},
       "quarn-profile: error: --sort-by: 'p99' is not an asked percentile; the asked ones are "
       "p50, p99.9\n"},
      {{"query", wrap, "--kind", "idle"},
       "quarn-profile: error: --kind: 'idle' is not one of the choices: exchange, compute\n" +
           usage},
      {{"query", wrap, "--format", "xml"},
       "quarn-profile: error: --format: 'xml' is not one of the choices: table, json, csv\n" +
           usage},
      {{"query", wrap, "--tile", "5-2"},
       "quarn-profile: error: --tile: 5-2 is a reversed range; write the smaller number first, "
       "2-5\n"},
      {{"query", wrap, "--tile", "1,,2"},
       "quarn-profile: error: --tile: '1,,2' has an empty item; write numbers and ranges such as "
       "0-63,128\n"},
      {{"query", wrap, "--phase", "3-"},
       "quarn-profile: error: --phase: '3-' is not a list of numbers and ranges such as "
       "0-63,128\n"},
      {{"query", wrap, "--tile", "x"},
       "quarn-profile: error: --tile: 'x' is not a list of numbers and ranges such as 0-63,128\n"},
      {{"query", wrap, "--tile", "4294967296"},
       "quarn-profile: error: --tile: 4294967296 is out of range; the largest allowed is "
       "4294967295\n"},
      {{"query", wrap, "--limit", "-1"},
       "quarn-profile: error: --limit: '-1' is not a whole number\n"},
      {{"query", wrap, "--samples", "1.5"},
       "quarn-profile: error: --samples: '1.5' is not a whole number\n"},
      {{"query", wrap, "--limit", "18446744073709551616"},
       "quarn-profile: error: --limit: 18446744073709551616 is out of range; the largest allowed "
       "is "
       "18446744073709551615\n"},
      {{"query", wrap, "--at", "12parsecs"},
       "quarn-profile: error: --at: '12parsecs' is neither a cycle count nor a time; write cycles "
       "such as 1500 "
       "or a time such as 2.5us, with one of the units ns, us, ms, s\n"},
      {{"query", wrap, "--at", "1.5"},
       "quarn-profile: error: --at: '1.5' is neither a cycle count nor a time; write cycles such "
       "as 1500 "
       "or a time such as 2.5us, with one of the units ns, us, ms, s\n"},
      {{"query", wrap, "--at", "13000000000s"},
       "quarn-profile: error: --at: 13000000000s at 1500000000 Hz is beyond the largest cycle, "
       "18446744073709551615\n"},
      {{"query", zero_clock, "--at", "5us"},
       "quarn-profile: error: --at: 5us is a time, but the clock rate of " + zero_clock +
           " is 0, so times have no cycle; give the instant in cycles\n"},
      {{"query", missing},
       "quarn-profile: error: " + missing + ": cannot open: No such file or directory\n"},
      {{"query", directory},
       "quarn-profile: error: " + directory + ": cannot read: it is a directory\n"},
      {{"query", negative_clock},
       "quarn-profile: error: " + negative_clock +
           ": clock_hz: -1 is negative; expected an unsigned 64-bit number\n"},
      {{"generate", "--tiles", "4294967296"},
       "quarn-profile: error: --tiles: 4294967296 is out of range; the largest allowed is "
       "4294967295\n"},
      {{"generate", "--seed", "x"}, "quarn-profile: error: --seed: 'x' is not a whole number\n"},
      {{"generate", "--shape", "realistc"},
       "quarn-profile: error: --shape: 'realistc' is not one of the choices: short, realistic, "
       "adversarial; did you mean 'realistic'?\nRun 'quarn-profile generate --help' for "
       "usage.\n"},
      {{"generate", "--to", "jsn"},
       "quarn-profile: error: --to: 'jsn' is not one of the choices: json, qprof; did you mean "
       "'json'?\nRun 'quarn-profile generate --help' for usage.\n"},
  };
  // CHECK rather than REQUIRE lets the loop go on after a mismatch, so one run reports each broken
  // row.
  for (const Case& item : cases) {
    // Catch2 prints this only with a failing assertion, and it lasts for one pass of the loop, so
    // a failure shows the command that caused it.
    INFO(quarn_cli_test::command_line(item.arguments));
    const auto outcome = run_program(item.arguments);
    CHECK(outcome.status == 2);
    CHECK(outcome.out.empty());
    CHECK(outcome.err == item.error);
  }
}

// Each malformed profile is refused with the place and the problem, including
// inputs built to exhaust the parser: deep nesting, huge numbers and keys.
TEST_CASE("bad profile files: exit 2, the file, the place and the problem") {
  // Owns the malformed files written below. Each row has its own file name, so no row overwrites
  // another's input.
  const ScratchDirectory scratch;
  // Opens a profile with one tile and an unfinished sample list. It is 59 characters long, which
  // matters to rows that expect a column number: changing it moves the column in utf8.json.
  const std::string sample_head = R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [)";
  const std::string sample_tail = "]}]}";
  // Builds a complete profile around one sample. The step is pasted in as raw JSON text, so a row
  // can hold an unknown key or a number such as 1.0 exactly as written. The end cycle is text for
  // the same reason: 4294967296 must reach the parser although it does not fit the field.
  const auto one_sample = [&](const std::string& step, const std::string& end_cycle = "1") {
    return sample_head + R"({"step": )" + step + R"(, "start_cycle": 0, "end_cycle": )" +
           end_cycle + "}" + sample_tail;
  };
  struct Case {
    std::string name;
    // Written to the file byte for byte, so it may be empty, cut short or not valid UTF-8.
    std::string content;
    std::string error;  // after "quarn-profile: error: <path>: "
  };
  // Syntax errors give a line and column counted from 1, while errors in the content give a path
  // such as tiles[0].samples[0].step. The truncated text has 26 characters, so its end is reported
  // at column 27. In utf8.json, 59 characters of head, 9 of the step key and 43 of the step come
  // before the bad byte, which puts it at column 112. The deep input is refused at its second
  // bracket, where tiles[0] should be an object, and huge numbers and keys are cut to 40
  // characters in the message.
  const Case cases[] = {
      {"empty.json", "", "line 1, column 1: the input is empty"},
      {"truncated.json", R"({"clock_hz": 1, "tiles": [)",
       "line 1, column 27: unexpected end of input; expected a value"},
      {"trailing.json", R"({"clock_hz": 1, "tiles": []} {})",
       "line 1, column 30: unexpected content after the JSON document"},
      {"duplicate.json", R"({"clock_hz": 1, "clock_hz": 2, "tiles": []})",
       "top level: duplicate key \"clock_hz\""},
      {"typo.json", one_sample(R"({"phase": 0, "kind": "compute", "kernal": "x"})"),
       "tiles[0].samples[0].step: unknown key \"kernal\"; a step has the keys local_index, phase, "
       "epoch, operation, kind, kernel, metadata"},
      {"kind.json", one_sample(R"({"phase": 0, "kind": "idle"})"),
       "tiles[0].samples[0].step.kind: unknown kind \"idle\"; expected \"exchange\" or "
       "\"compute\""},
      {"overflow.json", one_sample(R"({"phase": 0, "kind": "compute"})", "4294967296"),
       "tiles[0].samples[0].end_cycle: 4294967296 does not fit in an unsigned 32-bit number"},
      {"fraction.json", one_sample(R"({"phase": 1.0, "kind": "compute"})"),
       "tiles[0].samples[0].step.phase: 1.0 has a fraction or an exponent; expected an unsigned "
       "32-bit number written with digits only"},
      {"type.json", R"({"clock_hz": 1, "tiles": [{"physical_tile": "0", "samples": []}]})",
       "tiles[0].physical_tile: expected a number, found a string"},
      {"missing.json", R"({"clock_hz": 1, "tiles": [{"samples": []}]})",
       "tiles[0]: missing required key \"physical_tile\""},
      {"utf8.json", one_sample("{\"phase\": 0, \"kind\": \"compute\", \"kernel\": \"\xff\"}"),
       "line 1, column 112: invalid UTF-8 (byte 0xFF)"},
      {"deep.json",
       R"({"clock_hz": 1, "tiles": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "tiles[0]: expected an object, found an array"},
      {"huge-number.json", R"({"clock_hz": )" + std::string(100'000, '9') + R"(, "tiles": []})",
       "clock_hz: " + std::string(40, '9') + "... does not fit in an unsigned 64-bit number"},
      {"huge-key.json",
       R"({"clock_hz": 1, "tiles": [], ")" + std::string(5'000'000, 'k') + R"(": 1})",
       "top level: unknown key \"" + std::string(40, 'k') +
           "...\"; a profile has the keys "
           "clock_hz, tiles"},
  };
  for (const Case& item : cases) {
    const std::string path = scratch.write(item.name, item.content);
    // The short name identifies the row; printing the content could put megabytes into the report,
    // as huge-key.json holds a key of 5,000,000 characters.
    INFO(item.name);
    const auto outcome = run_program({"query", path});
    CHECK(outcome.status == 2);
    CHECK(outcome.out.empty());
    // The path comes from the scratch directory and differs between runs, so the full message is
    // put together here and the table holds just the part after it.
    CHECK(outcome.err == "quarn-profile: error: " + path + ": " + item.error + "\n");
  }
}

TEST_CASE("a bad profile on standard input is named as such") {
  // The text after the argument list is fed to the program's standard input, and \"-\" makes query
  // read it. The number 5 stands where the list of tiles belongs.
  const auto outcome = run_program({"query", "-"}, R"({"clock_hz": 1, "tiles": 5})");
  CHECK(outcome.status == 2);
  CHECK(outcome.out.empty());
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // wording after \"tiles: \" is left open here.
  CHECK(outcome.err.rfind("quarn-profile: error: standard input: tiles: ", 0) == 0);
}

TEST_CASE("a failed write exits 1 with the cause") {
  // On Linux, writes to /dev/full fail with \"No space left on device\", which gives a write error
  // without filling a disk. The null input keeps its place in the argument list so that the third
  // argument can redirect standard output.
  const auto outcome =
      run_program({"query", example("parallel-kernels.json")}, std::nullopt, "/dev/full");
  // The arguments and the profile are good and only the output failed, hence 1 and not the 2 used
  // for bad input.
  CHECK(outcome.status == 1);
  CHECK(outcome.err ==
        "quarn-profile: error: cannot write to standard output: No space left on device\n");
}

TEST_CASE("a profile too large to build exits 1 and writes nothing") {
  // The sample count is 2^64 - 1, the largest 64-bit value, so it passes as a number and the
  // failure comes later, when the profile is to be built. One more would be an option error with
  // status 2.
  const auto outcome =
      run_program({"generate", "--tiles", "1", "--samples-per-tile", "18446744073709551615"});
  CHECK(outcome.status == 1);
  CHECK(outcome.out.empty());
  CHECK(outcome.err ==
        "quarn-profile: error: too large: more elements than a container can hold\n");
}

TEST_CASE("query refuses --samples with --format csv rather than drop the samples") {
  // CSV output has rows for groups alone, so the two asked-for samples would have no place in it.
  const auto outcome =
      run_program({"query", example("parallel-kernels.json"), "--samples", "2", "--format", "csv"});
  CHECK(outcome.status == 2);
  CHECK(outcome.out.empty());
  CHECK(outcome.err ==
        "quarn-profile: error: --samples: CSV holds only the group rows; list samples with "
        "--format table or json\n");
  // Asking for 0 samples loses nothing in CSV and is accepted: the refusal depends on the number
  // asked for, not on the option being present.
  CHECK(
      run_program({"query", example("parallel-kernels.json"), "--samples", "0", "--format", "csv"})
          .status == 0);
}

TEST_CASE("the command starts once, without executing itself again") {
  // One execution is the start itself, so a program that ran itself again would give a higher
  // count. The second check repeats this for a command that does real work, not just the short
  // path of --version.
  CHECK(quarn_cli_test::count_executions({"--version"}) == 1);
  CHECK(quarn_cli_test::count_executions({"query", example("parallel-kernels.json")}) == 1);
}

// What -o finds at its path decides how it writes: a regular file or nothing
// is replaced atomically, anything else is written into and stays what it is.
TEST_CASE("-o keeps what it writes into: modes, links, devices and FIFOs") {
  namespace fs = std::filesystem;
  // Catch2 runs the test case from the top for each section, so each one gets a fresh directory
  // and the listings below see no files from another section.
  const ScratchDirectory scratch;
  const std::vector<std::string> question = {"query", example("parallel-kernels.json"), "--format",
                                             "csv"};
  // The reference answer, taken from standard output without -o. Each section compares what
  // reached its destination with this text.
  const std::string answer = run_program(question).out;
  // With an empty answer, a destination that received nothing would still compare equal, so the
  // sections would prove nothing.
  REQUIRE(!answer.empty());
  // Copies the question before adding -o, so calls do not pile up options in the shared list.
  const auto write_to = [&question](const std::string& target) {
    std::vector<std::string> arguments = question;
    arguments.insert(arguments.end(), {"-o", target});
    return run_program(arguments);
  };

  SECTION("a regular file keeps its permission bits") {
    const std::string file = scratch.write("private.csv", "old");
    // Sets mode 0600, which a newly created file would not have under the common umask 022.
    // Replacing a file puts a new one in its place, so the old bits survive only if they are
    // carried over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    REQUIRE(write_to(file).status == 0);
    CHECK(fs::status(file).permissions() == (fs::perms::owner_read | fs::perms::owner_write));
    CHECK(quarn_cli_test::read_file(file) == answer);
    // The listing must match exactly, so a temporary file left beside the target fails the test.
    CHECK(scratch.entries() == std::vector<std::string>{"private.csv"});
  }
  SECTION("a symbolic link stays a link and its target is written") {
    const std::string real = scratch.write("real.csv", "old");
    fs::create_directory(scratch.path() / "links");
    const fs::path link = scratch.path() / "links" / "link.csv";
    // The relative target counts from the link's own directory: links/../real.csv is the file
    // written above. Resolving it from the working directory or from the scratch directory would
    // miss that file.
    fs::create_symlink("../real.csv", link);
    REQUIRE(write_to(link.string()).status == 0);
    CHECK(fs::is_symlink(link));
    CHECK(quarn_cli_test::read_file(real) == answer);

    // Here the link's target does not exist yet. The output must create made.csv beside the link
    // and leave the link in place, rather than put a regular file where the link was.
    const fs::path dangling = scratch.path() / "dangling.csv";
    fs::create_symlink("made.csv", dangling);
    REQUIRE(write_to(dangling.string()).status == 0);
    CHECK(fs::is_symlink(dangling));
    CHECK(quarn_cli_test::read_file(scratch.path() / "made.csv") == answer);
  }
  SECTION("a FIFO is written into, not replaced") {
    const std::string fifo = (scratch.path() / "answer.fifo").string();
    REQUIRE(::mkfifo(fifo.c_str(), 0600) == 0);
    // A reader that is already there, so that the command's open does not
    // wait; the answer fits in the pipe's buffer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Without a reader the command's open for writing would block, so there is no point in going
    // on. The non-blocking flag lets this side open before a writer exists.
    REQUIRE(reader >= 0);
    const auto written = write_to(fifo);
    CHECK(written.status == 0);
    // One byte longer than the answer, so that extra output shows: an answer of 100 bytes followed
    // by more would read as 101 and fail the comparison.
    std::string received(answer.size() + 1, '\0');
    // The command has finished by now, so what it wrote is already waiting in the pipe and one
    // read can collect it.
    const ssize_t count = ::read(reader, received.data(), received.size());
    ::close(reader);
    // A failed read gives -1, which must not be converted to an unsigned length. It counts as 0
    // bytes, and the empty result then differs from the non-empty answer.
    CHECK(received.substr(0, count > 0 ? static_cast<std::size_t>(count) : 0) == answer);
    CHECK(fs::is_fifo(fifo));
    CHECK(scratch.entries() == std::vector<std::string>{"answer.fifo"});
  }
  SECTION("a device and the command's own standard output are written into") {
    const auto to_null = write_to("/dev/null");
    CHECK(to_null.status == 0);
    CHECK(to_null.err.empty());
    // Shows that the path still leads to a device and was not replaced by a regular file holding
    // the answer.
    CHECK(fs::is_character_file("/dev/null"));

    // On Linux this path is a link that leads to the standard output of whichever process opens
    // it, so the answer must arrive in the command's captured output.
    const auto to_stdout = write_to("/dev/stdout");
    CHECK(to_stdout.status == 0);
    CHECK(to_stdout.out == answer);
    CHECK(fs::is_symlink("/dev/stdout"));
  }
}

TEST_CASE("-o replaces the file atomically and never leaves a partial one") {
  const ScratchDirectory scratch;
  const std::string target = (scratch.path() / "answer.csv").string();
  const std::vector<std::string> question = {"query", example("generated.json"), "--format", "csv"};

  std::vector<std::string> to_file = question;
  to_file.insert(to_file.end(), {"-o", target});
  const auto written = run_program(to_file);
  // The sections need this first file: they overwrite it or expect it in the directory listing.
  REQUIRE(written.status == 0);
  CHECK(written.out.empty());
  // A second run without -o supplies the expected text, so the file must hold the same bytes that
  // standard output would get.
  CHECK(quarn_cli_test::read_file(target) == run_program(question).out);
  CHECK(scratch.entries() == std::vector<std::string>{"answer.csv"});

  SECTION("a failing query leaves the existing file as it was") {
    // Known content replaces the first answer, so even a rewrite with a correct answer would be
    // noticed.
    scratch.write("answer.csv", "keep me");
    const auto failed =
        run_program({"query", example("generated.json"), "--tile", "9-1", "-o", target});
    CHECK(failed.status == 2);
    CHECK(quarn_cli_test::read_file(target) == "keep me");
    CHECK(scratch.entries() == std::vector<std::string>{"answer.csv"});
  }
  SECTION("a destination that cannot be written exits 1 and leaves nothing behind") {
    // The directory \"no\" is never made, so the output file cannot be created. The message names
    // the path the user gave, not a temporary one.
    const std::string in_missing_directory = (scratch.path() / "no" / "answer.csv").string();
    const auto no_directory =
        run_program({"query", example("parallel-kernels.json"), "-o", in_missing_directory});
    CHECK(no_directory.status == 1);
    CHECK(no_directory.err == "quarn-profile: error: cannot create " + in_missing_directory +
                                  ": No such file or directory\n");

    // An existing directory can be neither written as a file nor replaced by one.
    std::filesystem::create_directory(scratch.path() / "taken");
    const std::string taken = (scratch.path() / "taken").string();
    const auto onto_directory =
        run_program({"query", example("parallel-kernels.json"), "-o", taken});
    CHECK(onto_directory.status == 1);
    CHECK(onto_directory.err ==
          "quarn-profile: error: cannot replace " + taken + ": Is a directory\n");
    // The listing covers both failures above: no directory \"no\" was created and no temporary
    // file remains. The next check looks inside \"taken\" as well.
    CHECK(scratch.entries() == std::vector<std::string>{"answer.csv", "taken"});
    CHECK(std::filesystem::is_empty(scratch.path() / "taken"));
  }
  SECTION("generate -o writes a profile that reads back") {
    const std::string profile = (scratch.path() / "run.json").string();
    REQUIRE(run_program({"generate", "--tiles", "2", "--samples-per-tile", "30", "-o", profile})
                .status == 0);
    // Generates the profile a second time with the same arguments and pipes it into query. This
    // relies on generate giving the same samples for the same arguments, since no seed is passed.
    // The two are compared through their query results, not byte by byte.
    const auto piped =
        run_program({"query", "-", "--format", "csv"},
                    run_program({"generate", "--tiles", "2", "--samples-per-tile", "30"}).out);
    CHECK(run_program({"query", profile, "--format", "csv"}).out == piped.out);
  }
}

TEST_CASE("--help on every command shows examples and exits 0") {
  // The first list spells out its type because the loop deduces the element type from it; the bare
  // braces after it could not supply one.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"},
                                                    {"query", "--help"},
                                                    {"diff", "--help"},
                                                    {"generate", "--help"}}) {
    const auto outcome = run_program(arguments);
    CHECK(outcome.status == 0);
    // Looks for the heading directly followed by an indented command line, so a heading with no
    // example under it does not pass.
    CHECK(outcome.out.find("Examples:\n  quarn-profile ") != std::string::npos);
    CHECK(outcome.err.empty());
  }
}

}  // namespace
