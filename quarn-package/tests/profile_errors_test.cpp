/*
 * Feeds the profile readers a table of inputs they must refuse and compares each ProfileError
 * message with the exact text expected, including its position or member path. bad_inputs builds
 * the table, and small helpers wrap a fragment in just enough valid JSON to put the error at a
 * known depth. The first test sends each entry through the entry point that its From value picks.
 * The second writes the text entries to a scratch file, puts that file's path into the message,
 * and expects the same words from load_profile and load_profile_columns.
 */
#include <unistd.h>

#include <catch2/catch.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/profile_json.hpp"

namespace {

// Holds just the two keys that a step must have, phase and kind, so an error in a sample built on
// it comes from the members placed beside it. It has no comma at either end; the caller adds one.
constexpr std::string_view kStep = R"("step":{"phase":0,"kind":"compute"})";

// A profile of one tile whose members are `members`.
std::string with_tile(std::string_view members) {
  // The text before `members` is 24 characters long, so the members start at column 25. The
  // columns expected of inputs built through with_step count on this length: one more space or
  // digit here would shift them all.
  return R"({"clock_hz":1,"tiles":[{)" + std::string(members) + "}]}";
}

// A profile of one sample whose members are `members`.
std::string with_sample(std::string_view members) {
  // Adds 30 characters before the sample's members, which puts them at column 24 + 30 + 1 = 55.
  // Both required keys of a tile are present, so the tile itself gives no error.
  return with_tile(R"("physical_tile":0,"samples":[{)" + std::string(members) + "}]");
}

// A profile of one sample whose step has the members `members`.
std::string with_step(std::string_view members) {
  // Eight more characters open the step, so its members start at column 63. In the entry with a
  // comma before `]`, that bracket is the 53rd character of the members, and 62 + 53 = 115 is the
  // column in its message.
  return with_sample(R"("step":{)" + std::string(members) + R"(},"start_cycle":0,"end_cycle":1)");
}

std::string with_cycles(std::string_view cycles) {
  // The step is valid and comes first, so the reader gets past it and the message names
  // start_cycle or end_cycle.
  return with_sample(std::string(kStep) + "," + std::string(cycles));
}

// Balanced brackets: nested(2) gives `[[]]`. At a depth of 100000, a reader that made one call per
// level could run out of stack, so the table expects the value to be refused at its first bracket,
// as an array where a string belongs.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Decides how an entry reaches the reader: as text through parse_profile, as a path through
// load_profile, or through read_profile as a stream that has already failed.
enum class From { Text, File, FailedStream };

// The table fills this by position, so the order of the members matters: input, message, then the
// source, which may be left out.
struct BadInput {
  // Empty for From::FailedStream, where the reader gets a stream instead and this text goes no
  // further than the INFO line.
  std::string input;    // the JSON text, or a path for From::File
  // Starts with the name the reader was given: bad.json for texts and streams, the path itself for
  // files.
  std::string message;  // the exact message of the ProfileError
  From from = From::Text;
};

// Every bad input and its message.
std::vector<BadInput> bad_inputs() {
  // The temporary directory is a path that exists but is no regular file. It differs between
  // machines, so input and message are built from the same string. In the last entry, the 23
  // characters before the brackets already open two levels; column 24 opens the third, column 29
  // the eighth, and column 30 is the first beyond the 8 allowed. Bytes after the document that are
  // not UTF-8 are expected to be reported as such, not as trailing content.
  const std::string directory = std::filesystem::temp_directory_path().string();
  return {
      // Files.
      {"/nonexistent/profile.json",
       "/nonexistent/profile.json: cannot open: No such file or directory", From::File},
      {directory, directory + ": cannot read: it is a directory", From::File},
      {"", "bad.json: cannot read: the stream failed", From::FailedStream},

      // Empty and malformed JSON, located by line and column.
      {"", "bad.json: line 1, column 1: the input is empty"},
      {" \n\t", "bad.json: line 2, column 2: the input holds no JSON value"},
      {R"({"clock_hz":1,"tiles":[)",
       "bad.json: line 1, column 24: unexpected end of input; expected a value"},
      {"{\"clock_hz\":1,\n\"tiles\":[]",
       "bad.json: line 2, column 11: unexpected end of input; expected ',' or '}'"},
      {R"({"clock_hz":1 "tiles":[]})",
       "bad.json: line 1, column 15: expected ',' or '}' after an object member, found '\"'"},
      {R"({"clock_hz":1,"tiles":[],})",
       "bad.json: line 1, column 26: expected a string key, found '}'"},
      {with_step(R"("phase":0,"kind":"compute","metadata":[{"name":"a"},])"),
       "bad.json: line 1, column 115: expected a value, found ']'"},
      {R"({'clock_hz':1})", "bad.json: line 1, column 2: expected a string key, found \"'\""},
      {R"({"clock_hz" 1})", "bad.json: line 1, column 13: expected ':' after the key, found '1'"},
      {R"({"clock_hz":01,"tiles":[]})", "bad.json: line 1, column 13: invalid number"},
      {R"({"clock_hz":1x,"tiles":[]})", "bad.json: line 1, column 13: invalid number"},
      {R"({"clock_hz":tru,"tiles":[]})",
       "bad.json: line 1, column 13: invalid literal; expected true, false or null"},
      {R"({"clock_hz":1,"tiles":[]})"
       " {}",
       "bad.json: line 1, column 27: unexpected content after the JSON document"},
      {R"({"clock_hz":1,"tiles":[]}})",
       "bad.json: line 1, column 26: unexpected content after the JSON document"},
      {with_step(R"("phase":0,"kind":"compute","kernel":"a\x")"),
       "bad.json: line 1, column 101: invalid escape sequence \\x"},
      {with_step(R"("phase":0,"kind":"compute","kernel":"\ud800")"),
       "bad.json: line 1, column 100: unpaired surrogate in a \\u escape"},
      {with_step(R"("phase":0,"kind":"compute","kernel":"\u12")"),
       "bad.json: line 1, column 100: invalid \\u escape; expected four hex digits"},
      {with_step("\"phase\":0,\"kind\":\"compute\",\"kernel\":\"a\tb\""),
       "bad.json: line 1, column 101: control character U+0009 must be escaped in a string"},
      {R"({"clock_hz":1,"tiles":[],"x":"open)", "bad.json: line 1, column 30: unterminated string"},

      // Invalid UTF-8, anywhere in the input.
      {"{\"clock_hz\":1,\"tiles\":[],\"x\":\"\xff\"}",
       "bad.json: line 1, column 31: invalid UTF-8 (byte 0xFF)"},
      {"{\"clock_hz\":1,\n\"tiles\":[]} \xc0\x80",
       "bad.json: line 2, column 13: invalid UTF-8 (byte 0xC0)"},
      {"{\"clock_hz\":1,\"tiles\":[]}\xe6\xbc",
       "bad.json: line 1, column 26: invalid UTF-8 (byte 0xE6)"},

      // Wrong types.
      {"[]", "bad.json: top level: expected an object, found an array"},
      {"42", "bad.json: top level: expected an object, found a number"},
      {R"({"clock_hz":"1","tiles":[]})", "bad.json: clock_hz: expected a number, found a string"},
      {R"({"clock_hz":1,"tiles":{}})", "bad.json: tiles: expected an array, found an object"},
      {R"({"clock_hz":1,"tiles":[null]})", "bad.json: tiles[0]: expected an object, found null"},
      {with_tile(R"("physical_tile":true,"samples":[])"),
       "bad.json: tiles[0].physical_tile: expected a number, found a boolean"},
      {with_tile(R"("physical_tile":0,"samples":7)"),
       "bad.json: tiles[0].samples: expected an array, found a number"},
      {with_sample(R"("step":[],"start_cycle":0,"end_cycle":1)"),
       "bad.json: tiles[0].samples[0].step: expected an object, found an array"},
      {with_step(R"("phase":"3","kind":"compute")"),
       "bad.json: tiles[0].samples[0].step.phase: expected a number, found a string"},
      {with_step(R"("phase":0,"kind":"compute","kernel":5)"),
       "bad.json: tiles[0].samples[0].step.kernel: expected a string, found a number"},
      {with_step(R"("phase":0,"kind":"compute","metadata":{})"),
       "bad.json: tiles[0].samples[0].step.metadata: expected an array, found an object"},
      {with_step(R"("phase":0,"kind":"compute","metadata":[{"name":"a","value":false}])"),
       "bad.json: tiles[0].samples[0].step.metadata[0].value: expected a string, found a boolean"},

      // Numbers that do not fit their fields exactly.
      {with_tile(R"("physical_tile":4294967296,"samples":[])"),
       "bad.json: tiles[0].physical_tile: 4294967296 does not fit in an unsigned 32-bit number"},
      {with_cycles(R"("start_cycle":-1,"end_cycle":1)"),
       "bad.json: tiles[0].samples[0].start_cycle: -1 is negative; expected an unsigned 32-bit "
       "number"},
      {with_cycles(R"("start_cycle":-0,"end_cycle":1)"),
       "bad.json: tiles[0].samples[0].start_cycle: -0 has a minus sign; expected an unsigned "
       "32-bit number"},
      {with_cycles(R"("start_cycle":0,"end_cycle":1.0)"),
       "bad.json: tiles[0].samples[0].end_cycle: 1.0 has a fraction or an exponent; expected an "
       "unsigned 32-bit number written with digits only"},
      {with_step(R"("phase":1e3,"kind":"compute")"),
       "bad.json: tiles[0].samples[0].step.phase: 1e3 has a fraction or an exponent; expected an "
       "unsigned 32-bit number written with digits only"},
      {R"({"clock_hz":18446744073709551615,"tiles":[],"x":0})",
       "bad.json: top level: unknown key \"x\"; a profile has the keys clock_hz, tiles"},
      {R"({"clock_hz":18446744073709551616,"tiles":[]})",
       "bad.json: clock_hz: 18446744073709551616 does not fit in an unsigned 64-bit number"},
      {R"({"clock_hz":123456789012345678901234567890123456789012345,"tiles":[]})",
       "bad.json: clock_hz: 1234567890123456789012345678901234567890... does not fit in an "
       "unsigned 64-bit number"},

      // Missing, unknown and repeated keys.
      {R"({"tiles":[]})", "bad.json: top level: missing required key \"clock_hz\""},
      {R"({"clock_hz":1})", "bad.json: top level: missing required key \"tiles\""},
      {with_tile(R"("samples":[])"), "bad.json: tiles[0]: missing required key \"physical_tile\""},
      {with_tile(R"("physical_tile":0)"), "bad.json: tiles[0]: missing required key \"samples\""},
      {with_sample(R"("start_cycle":0,"end_cycle":1)"),
       "bad.json: tiles[0].samples[0]: missing required key \"step\""},
      {with_sample(std::string(kStep) + R"(,"end_cycle":1)"),
       "bad.json: tiles[0].samples[0]: missing required key \"start_cycle\""},
      {with_step(R"("kind":"compute")"),
       "bad.json: tiles[0].samples[0].step: missing required key \"phase\""},
      {with_step(R"("phase":0)"),
       "bad.json: tiles[0].samples[0].step: missing required key \"kind\""},
      {with_step(R"("phase":0,"kind":"compute","metadata":[{"value":"v"}])"),
       "bad.json: tiles[0].samples[0].step.metadata[0]: missing required key \"name\""},
      {with_step(R"("phase":0,"kind":"compute","kernal":"add")"),
       "bad.json: tiles[0].samples[0].step: unknown key \"kernal\"; a step has the keys "
       "local_index, phase, epoch, "
       "operation, kind, kernel, metadata"},
      {with_tile(R"("physical_tile":0,"physical_tile":1,"samples":[])"),
       "bad.json: tiles[0]: duplicate key \"physical_tile\""},
      {with_step(R"("phase":0,"kind":"compute","pha\u0073e":1)"),
       "bad.json: tiles[0].samples[0].step: duplicate key \"phase\""},

      // Unknown kinds.
      {with_step(R"("phase":0,"kind":"Compute")"),
       "bad.json: tiles[0].samples[0].step.kind: unknown kind \"Compute\"; expected \"exchange\" "
       "or \"compute\""},
      {with_step(R"("phase":0,"kind":"")"),
       "bad.json: tiles[0].samples[0].step.kind: unknown kind \"\"; expected \"exchange\" or "
       "\"compute\""},

      // Nesting deeper than the format: refused where it starts, without
      // descending; in a document that is also malformed, where it passes
      // the format's depth.
      {with_step(R"("phase":0,"kind":"compute","metadata":[{"name":"a","value":)" + nested(100000) +
                 "}]"),
       "bad.json: tiles[0].samples[0].step.metadata[0].value: expected a string, found an array"},
      {R"({"clock_hz":1,"tiles":[)" + std::string(100000, '['),
       "bad.json: line 1, column 30: nesting deeper than the format allows (8 levels)"},
  };
}

// ProfileError is the one type caught here, so any other exception escapes and fails the test.
// FAIL throws an exception of Catch's own, which ends the test case at the first accepted input; a
// wrong message is a CHECK, and the loop goes on to the next entry.
TEST_CASE("each bad input is refused with one exact message") {
  // Some entries also show what must be accepted. The one with clock_hz 18446744073709551615
  // expects a complaint about the key x, so the largest 64-bit value has to pass, while the next
  // entry, one higher, is refused for the number itself.
  for (const BadInput& bad : bad_inputs()) {
    // Cut to 200 characters because the deeply nested inputs are more than 100000 long and would
    // swamp a failure report.
    INFO("input: " << bad.input.substr(0, 200));
    try {
      if (bad.from == From::File) {
        (void)quarn_package::load_profile(bad.input);
      } else if (bad.from == From::FailedStream) {
        std::ifstream missing("/nonexistent/profile.json");
        (void)quarn_package::read_profile(missing, "bad.json");
      } else {
        (void)quarn_package::parse_profile(bad.input, "bad.json");
      }
      FAIL("accepted");
    } catch (const quarn_package::ProfileError& error) {
      // Compares the whole text rather than searching in it, so a changed column, path or word is
      // noticed.
      CHECK(std::string(error.what()) == bad.message);
    }
  }
}

// The message of loading `path` with `load`, or "accepted".
template <class Load>
std::string refusal(Load load, const std::string& path) {
  // The result is thrown away, so one template serves both loaders although they return different
  // types. Exceptions other than ProfileError pass through to the test.
  try {
    (void)load(path);
  } catch (const quarn_package::ProfileError& error) {
    // Converted to a std::string here, while the exception that owns the characters is still
    // alive.
    return error.what();
  }
  // No message in the table equals this word, so an input that is wrongly accepted fails the
  // comparison with its expected message.
  return "accepted";
}

// Runs the same table through files, so the position and path in each message must not depend on
// whether the JSON came from memory or disk, nor on whether records or columns are being filled.
TEST_CASE("reading into columns refuses each bad input with the message of the records") {
  // The process id keeps test runs that overlap on one machine from writing to the same file.
  // Within a run, the text entries take turns at this one path.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quarn-errors-test-" + std::to_string(::getpid()));
  for (const BadInput& bad : bad_inputs()) {
    if (bad.from == From::FailedStream) continue;  // no file to load
    INFO("input: " << bad.input.substr(0, 200));
    std::string path = bad.input;
    std::string message = bad.message;
    // Entries of From::File already hold a path and a message that names it, so they skip this
    // block unchanged.
    if (bad.from == From::Text) {
      path = file.string();
      // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and
      // the file closed before a loader opens it. Opening also truncates, which clears a longer
      // earlier input, and binary mode keeps newlines and invalid bytes as they are.
      std::ofstream(path, std::ios::binary) << bad.input;
      // The file names itself where the text was named bad.json.
      message = path + message.substr(std::string_view("bad.json").size());
    }
    const std::string records = refusal(quarn_package::load_profile, path);
    CHECK(records == message);
    // Compared with what the record loader said rather than with the table, so a difference
    // between the two loaders shows up even when both miss the expected text.
    CHECK(refusal(quarn_package::load_profile_columns, path) == records);
  }
  // The checks in the loop are CHECKs, which do not stop the test, so a mismatch still leads here
  // and the file is removed.
  std::filesystem::remove(file);
}

}  // namespace
