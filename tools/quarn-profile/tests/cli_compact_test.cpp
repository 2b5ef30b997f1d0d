// Both file forms through the command: convert's exact round trips, every
// answer the same from JSON, compact and zstd-compressed JSON files (whole or in
// parts, on any number of threads), and damage refused with exit status 2,
// one message and nothing on standard output.
#include <zstd.h>

#include <catch2/catch.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"
#include "run_program.hpp"

namespace {

using quarn_cli_test::read_file;
using quarn_cli_test::run_program;
using quarn_cli_test::ScratchDirectory;

// Compresses a text in one call at level 1. The buffer starts at the largest size the result can
// need and is cut to the real one afterwards. The returned number is either that size or an error
// code, so it must be tested before the resize.
std::string zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1);
  REQUIRE(ZSTD_isError(size) == 0);
  out.resize(size);
  return out;
}

// Ends the test case when a run failed and shows its error text; used where later checks would
// mean nothing without the output.
void require_success(const quarn_cli_test::Outcome& outcome) {
  INFO(outcome.err);
  REQUIRE(outcome.status == 0);
}

// A generated profile of several chunks, in JSON and compact files.
struct Profiles {
  // Must stay the first member: the two paths are initialised from it, in the order of
  // declaration.
  ScratchDirectory scratch;
  std::string json = (scratch.path() / "run.json").string();
  std::string compact = (scratch.path() / "run.qprof").string();
  Profiles() {
    // The fixed seed lets a test generate the same profile again; the round-trip test repeats
    // these arguments and must be changed together with them.
    require_success(run_program(
        {"generate", "--tiles", "40", "--samples-per-tile", "4000", "--seed", "5", "-o", json}));
    require_success(run_program({"convert", json, "-o", compact}));
  }
};

}  // namespace

TEST_CASE("JSON to compact to JSON gives byte for byte what JSON to JSON gives") {
  const Profiles profiles;
  const std::string back = (profiles.scratch.path() / "back.json").string();
  const std::string again = (profiles.scratch.path() / "again.json").string();
  // Both files come from convert, one read from the compact form and one from JSON. The comparison
  // with the generated file then shows that converting changes no byte of it either.
  require_success(run_program({"convert", profiles.compact, "-o", back}));
  require_success(run_program({"convert", profiles.json, "-o", again}));
  CHECK(read_file(back) == read_file(again));
  CHECK(read_file(back) == read_file(profiles.json));
  // Generating straight into the compact form writes the file that converting gives, streamed or
  // not.
  const std::string generated = (profiles.scratch.path() / "generated.qprof").string();
  require_success(run_program(
      {"generate", "--tiles", "40", "--samples-per-tile", "4000", "--seed", "5", "-o", generated}));
  CHECK(read_file(generated) == read_file(profiles.compact));
  // There is no file name here that could tell the wanted form, so --to names it.
  const auto piped = run_program({"convert", "-", "--to", "qprof"}, read_file(profiles.json));
  CHECK(piped.out == read_file(profiles.compact));
  // Nothing in the arguments says that the input is compact: convert has to find out from the
  // bytes it reads. Without --to the output is JSON.
  const auto from_stdin = run_program({"convert", "-"}, read_file(profiles.compact));
  CHECK(from_stdin.out == read_file(profiles.json));
  CHECK(run_program({"convert", profiles.json, "--to", "yaml"}).status == 2);
}

TEST_CASE("every query answers the same from JSON, compact and zstd files, whole or in parts") {
  const Profiles profiles;
  const std::string zst = profiles.scratch.write("run.json.zst", zstd(read_file(profiles.json)));
  // The tiles in two parts, one of each form.
  const quarn_package::ProfileReport whole = quarn_package::load_profile(profiles.json);
  // Both parts keep the clock of the whole profile, since together they must give the answers of
  // the one file.
  quarn_package::ProfileReport first{.clock_hz = whole.clock_hz},
      second{.clock_hz = whole.clock_hz};
  // The first 25 tiles go into one part and the rest into the other, so no tile is split or
  // repeated.
  first.tiles.assign(whole.tiles.begin(), whole.tiles.begin() + 25);
  second.tiles.assign(whole.tiles.begin() + 25, whole.tiles.end());
  std::ostringstream first_bytes, second_bytes;
  quarn_package::write_compact_profile(first_bytes, first, {.chunk_samples = 7000});
  quarn_package::write_profile(second_bytes, second);
  const std::string part1 = profiles.scratch.write("part1.qprof", first_bytes.str());
  const std::string part2 = profiles.scratch.write("part2.json", second_bytes.str());

  // Each question runs against every set of files; the empty one asks for the default answer.
  const std::vector<std::vector<std::string>> questions{
      {},
      {"--group-by", "phase", "--samples", "20", "--format", "json"},
      {"--tile", "3", "--group-by", "kernel"},       // one chunk holds tile 3
      {"--tile", "0-100000", "--group-by", "kind"},  // loaded whole
      {"--kernel", "gelu_t", "--samples", "5"},
      {"--kernel", "no such kernel"},  // every chunk ruled out
      {"--operation-contains", "L1/", "--group-by", "operation"},
      {"--kind", "exchange", "--at", "1ms", "--group-by", "tile", "--format", "csv"},
  };
  for (const auto& question : questions) {
    std::vector<std::string> arguments{"query", profiles.json};
    arguments.insert(arguments.end(), question.begin(), question.end());
    // The uncompressed JSON file, read without --jobs, sets the expected answer. Three sets of
    // files on three thread counts make nine comparisons for each question.
    const auto expected = run_program(arguments);
    require_success(expected);
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{profiles.compact}, {zst}, {part1, part2}}) {
      for (const std::string jobs : {"1", "2", "3"}) {
        std::vector<std::string> other{"query"};
        other.insert(other.end(), files.begin(), files.end());
        other.insert(other.end(), question.begin(), question.end());
        other.insert(other.end(), {"--jobs", jobs});
        INFO(quarn_cli_test::command_line(other));
        const auto answer = run_program(other);
        // The error stream is compared as well, so a note that only one file form causes would
        // fail the test.
        CHECK(answer.err == expected.err);
        CHECK(answer.out == expected.out);
      }
    }
  }
  // The commands that read a profile more than once, and diff, take the compact form too.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"export", "--tile", "2"}, {"report"}, {"diff", profiles.json}}) {
    // The file goes in right after the command word. For diff, whose list already holds the JSON
    // file, this gives "diff run.json run.json" and "diff run.qprof run.json", so the added file
    // is the base side.
    std::vector<std::string> from_json = command;
    std::vector<std::string> from_compact = command;
    from_json.insert(from_json.begin() + 1, profiles.json);
    from_compact.insert(from_compact.begin() + 1, profiles.compact);
    const auto expected = run_program(from_json);
    require_success(expected);
    // The outputs name their input.
    std::string answer = run_program(from_compact).out;
    // Replaces the nine letters of the compact name by the JSON one. The search goes on from the
    // same place, and it ends because the new name does not contain the old.
    for (std::size_t at = answer.find("run.qprof"); at != std::string::npos;
         at = answer.find("run.qprof", at)) {
      answer.replace(at, 9, "run.json");
    }
    CHECK(answer == expected.out);
  }
}

TEST_CASE("a damaged compact file: exit 2, one message naming the file and the chunk, no output") {
  const Profiles profiles;
  const std::string bytes = read_file(profiles.compact);
  std::string flipped = bytes;
  // Flipping one bit always changes the byte and keeps the file's length, so only the checksum can
  // tell.
  flipped[100] = static_cast<char>(flipped[100] ^ 0x10);  // inside the first chunk's data
  const std::string damaged = profiles.scratch.write("damaged.qprof", flipped);
  // One missing byte at the end is enough to spoil the end tag.
  const std::string cut = profiles.scratch.write("cut.qprof", bytes.substr(0, bytes.size() - 1));
  struct Case {
    std::string file;
    std::string message;
  };
  // Both messages start with the path of the bad file, which matters for the query below that
  // reads a good file before it.
  for (const Case& bad :
       {Case{damaged, damaged + ": chunk 0: the checksum of its data fails: the data is damaged"},
        Case{cut, cut + ": trailer: the file does not end with the end tag: it is cut short, "
                        "or was never finished"}}) {
    const std::string output = (profiles.scratch.path() / "out.json").string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"query", bad.file},
          {"query", profiles.json, bad.file, "--jobs", "2"},
          {"export", bad.file},
          {"report", bad.file},
          {"convert", bad.file, "-o", output}}) {
      INFO(quarn_cli_test::command_line(arguments));
      const auto outcome = run_program(arguments);
      CHECK(outcome.status == 2);
      CHECK(outcome.out.empty());
      // The whole error text is compared, so a second message, say from another thread, would fail
      // here.
      CHECK(outcome.err == "quarn-profile: error: " + bad.message + "\n");
    }
    // Nothing is left behind by the convert that failed.
    CHECK(profiles.scratch.entries() ==
          std::vector<std::string>{"cut.qprof", "damaged.qprof", "run.json", "run.qprof"});
  }
}
