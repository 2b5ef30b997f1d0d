/*
 * Checks the JSON writer and reader of profiles against each other and against fixed texts.
 * Reports built in memory are written and parsed back, through strings, streams and a file, and
 * must compare equal. Separate tests fix the exact layout of the output, the defaults of omitted
 * members, the decoding of escapes and the errors raised while writing. The last test feeds
 * JsonProfileWriter with columns in batches of several sizes and expects the bytes that
 * write_profile gives for the same records.
 */
#include "quarn_package/profile_json.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;

std::string written(const ProfileReport& report) {
  std::ostringstream out;
  quarn_package::write_profile(out, report);
  return out.str();
}

// A text that the reader refuses throws out of this call and fails the test, so the caller needs
// to compare just the reports. The name given here would appear in that error.
ProfileReport round_trip(const ProfileReport& report) {
  return quarn_package::parse_profile(written(report), "round-trip.json");
}

// Every byte from 0x00 to 0x7F, so that each control character, the quote,
// the backslash and the slash pass through the writer and the reader.
std::string all_ascii() {
  std::string text;
  // The loop starts at 0, so the text begins with a NUL byte. push_back keeps it, where building
  // the string from a C string would stop there.
  for (int c = 0; c < 0x80; ++c) text.push_back(static_cast<char>(c));
  return text;
}

// Gathers the values most likely to be lost on the way through text: the largest numbers, all of
// ASCII, characters of several UTF-8 lengths, empty strings, a repeated metadata name and a tile
// without samples.
ProfileReport rich_report() {
  // UINT64_MAX catches a reader that goes through double: 18446744073709551615 has no exact double
  // and would come back as a different number.
  ProfileReport report{.clock_hz = UINT64_MAX};
  report.tiles.push_back(TileProfile{.physical_tile = UINT32_MAX, .samples = {}});
  // This reference points into report.tiles, and the later push_back may move the tiles, so it
  // must not be used after that.
  TileProfile& tile = report.tiles.back();
  // The kernel holds characters of two, three and four UTF-8 bytes. The two "dup" entries must
  // both survive in order, since metadata is a list and not a map. The sample also ends at 0 after
  // starting at UINT32_MAX: the cycles have to come back as they are, whatever their order.
  tile.samples.push_back(CycleSample{
      .step = {.local_index = UINT32_MAX,
               .phase = UINT32_MAX,
               .epoch = UINT32_MAX,
               .operation = all_ascii(),
               .kind = ProfileStepKind::Compute,
               .kernel = "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80",
               .metadata = {{all_ascii(), "\"\\/"}, {"", ""}, {"dup", "1"}, {"dup", "2"}}},
      .start_cycle = UINT32_MAX,
      .end_cycle = 0});
  tile.samples.push_back(CycleSample{});  // every field at its zero value, empty texts
  report.tiles.push_back(TileProfile{.physical_tile = 7, .samples = {}});  // a tile without samples
  return report;
}

TEST_CASE("a written profile reads back as the same report") {
  SECTION("escapes, empty texts, extreme numbers and an empty tile") {
    const ProfileReport report = rich_report();
    CHECK(round_trip(report) == report);
  }
  SECTION("no tiles at all") {
    const ProfileReport report{.clock_hz = 0};
    CHECK(round_trip(report) == report);
  }
  SECTION("through a file and through a stream") {
    const ProfileReport report = rich_report();
    const auto path = std::filesystem::temp_directory_path() / "quarn-package-round-trip.json";
    {
      // The inner block closes the stream, and so flushes the file, before load_profile opens it.
      std::ofstream out(path, std::ios::binary);
      quarn_package::write_profile(out, report);
    }
    CHECK(quarn_package::load_profile(path) == report);
    std::filesystem::remove(path);

    std::istringstream in(written(report));
    CHECK(quarn_package::read_profile(in, "<stdin>") == report);
  }
}

// Fixes the text byte for byte. A list with entries breaks the line after `[`, after each comma
// and before `]`, while an empty list stays as `[]` on its line. Members come in a fixed order,
// and those at their default are still written, as the second sample shows with its local_index of
// 0 and empty texts.
TEST_CASE("the writer puts each tile and each sample on a line of its own") {
  ProfileReport report{.clock_hz = 1000};
  report.tiles.push_back(
      TileProfile{.physical_tile = 3,
                  .samples = {CycleSample{.step = {.local_index = 1,
                                                   .phase = 2,
                                                   .epoch = 0,
                                                   .operation = "op",
                                                   .kind = ProfileStepKind::Exchange,
                                                   .kernel = "",
                                                   .metadata = {{"block", "0"}}},
                                          .start_cycle = 10,
                                          .end_cycle = 20},
                              CycleSample{.step = {.phase = 2, .kind = ProfileStepKind::Compute},
                                          .start_cycle = 20,
                                          .end_cycle = 25}}});
  report.tiles.push_back(TileProfile{.physical_tile = 4, .samples = {}});
  CHECK(written(report) ==
        "{\"clock_hz\":1000,\"tiles\":[\n"
        "{\"physical_tile\":3,\"samples\":[\n"
        "{\"step\":{\"local_index\":1,\"phase\":2,\"epoch\":0,\"operation\":\"op\",\"kind\":"
        "\"exchange\","
        "\"kernel\":\"\",\"metadata\":[{\"name\":\"block\",\"value\":\"0\"}]},\"start_cycle\":10,"
        "\"end_cycle\":20},\n"
        "{\"step\":{\"local_index\":0,\"phase\":2,\"epoch\":0,\"operation\":\"\",\"kind\":"
        "\"compute\","
        "\"kernel\":\"\",\"metadata\":[]},\"start_cycle\":20,\"end_cycle\":25}\n"
        "]},\n"
        "{\"physical_tile\":4,\"samples\":[]}\n"
        "]}\n");
  // With no tiles the whole document fits on one line and still ends in a newline.
  CHECK(written(ProfileReport{}) == "{\"clock_hz\":0,\"tiles\":[]}\n");
}

// The input also puts keys out of the writer's order: tiles before clock_hz, samples before
// physical_tile, end_cycle before start_cycle. Filling the defaults must therefore not depend on
// which key was met last.
TEST_CASE("omitted optional fields take their defaults") {
  const ProfileReport report = quarn_package::parse_profile(
      R"({"tiles": [{"samples": [{"end_cycle": 9, "start_cycle": 4,
                                  "step": {"kind": "exchange", "phase": 5}},
                                 {"step": {"phase": 6, "kind": "compute",
                                           "metadata": [{"name": "flag"}]},
                                  "start_cycle": 9, "end_cycle": 12}],
                      "physical_tile": 2}],
          "clock_hz": 100})",
      "defaults.json");
  // The first sample spells out the defaults, and the second leaves them to the initialisers of
  // the struct. The comparison passes just when the reader's defaults agree with both.
  const ProfileReport expected{
      .clock_hz = 100,
      .tiles = {TileProfile{.physical_tile = 2,
                            .samples = {CycleSample{.step = {.local_index = 0,
                                                             .phase = 5,
                                                             .epoch = 0,
                                                             .operation = "",
                                                             .kind = ProfileStepKind::Exchange,
                                                             .kernel = "",
                                                             .metadata = {}},
                                                    .start_cycle = 4,
                                                    .end_cycle = 9},
                                        CycleSample{.step = {.phase = 6,
                                                             .kind = ProfileStepKind::Compute,
                                                             .metadata = {{"flag", ""}}},
                                                    .start_cycle = 9,
                                                    .end_cycle = 12}}}}};
  CHECK(report == expected);
}

TEST_CASE("escaped keys and texts are decoded") {
  const ProfileReport report = quarn_package::parse_profile(
      R"({"clock\u005fhz": 1, "tiles": [{"physical_tile": 0, "samples": [{"start_cycle": 0, "end_cycle": 1,
          "step": {"phase": 0, "kind": "comp\u0075te", "kernel": "caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t"}}]}]})",
      "escapes.json");
  // Stops the test here if the count is wrong, because tiles[0] below is not bounds-checked;
  // samples.at(0) checks for itself.
  REQUIRE(report.tiles.size() == 1);
  CHECK(report.clock_hz == 1);
  const auto& step = report.tiles[0].samples.at(0).step;
  CHECK(step.kind == ProfileStepKind::Compute);
  CHECK(step.kernel == "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ / \b\f\n\r\t");
}

TEST_CASE("writing refuses texts that are not UTF-8 and reports a failed stream") {
  SECTION("invalid UTF-8 is refused before anything is written") {
    ProfileReport report = rich_report();
    // The bad text sits deep in the first tile, after many valid ones. A writer that checked each
    // text just before writing it would already have sent out the start of the document.
    report.tiles[0].samples[0].step.metadata[2].value = "bad \xff byte";
    std::ostringstream out;
    CHECK_THROWS_WITH(quarn_package::write_profile(out, report),
                      "tiles[0].samples[0].step.metadata[2].value: the text is not valid UTF-8");
    CHECK(out.str().empty());
  }
  SECTION("a stream that fails") {
    std::ostringstream out;
    // The stream's exception mask is left at its default, so inserting into it fails silently. The
    // exception expected below has to come from write_profile looking at the stream's state.
    out.setstate(std::ios::badbit);
    CHECK_THROWS_AS(quarn_package::write_profile(out, rich_report()), std::ios_base::failure);
  }
}

// The writer fed by columns checks and writes the columns themselves: the bytes of the
// records' feed, batch after batch, and the same refusal at the same tile.
TEST_CASE("the writer fed by columns writes the very bytes of the records") {
  ProfileReport repeated{.clock_hz = 0};
  // The length is given because the constructor that takes just a pointer would stop at the NUL
  // and keep "a".
  const std::string nul("a\0b", 3);
  for (std::uint32_t t = 0; t < 6; ++t) {
    // Numbers run down from 5 to 0, so output sorted by physical_tile would differ from the order
    // of the tiles.
    TileProfile& tile = repeated.tiles.emplace_back(TileProfile{.physical_tile = 5 - t});
    if (t % 3 == 1) continue;  // empty tiles between full ones
    for (std::uint32_t s = 0; s < 4; ++s) {
      // The product s * UINT32_MAX wraps at 32 bits before the division: for s = 2 it is
      // 4294967294, and a third of that is 1431655764. The values need no meaning, just many
      // digits that are the same in both feeds. Texts alternate with s, so each one repeats within
      // a tile and across tiles.
      tile.samples.push_back(CycleSample{
          .step = {.phase = s,
                   .operation = s % 2 == 0 ? nul : "\xe6\xbc\xa2",
                   .kind = s % 2 == 0 ? ProfileStepKind::Exchange : ProfileStepKind::Compute,
                   .kernel = s == 3 ? "" : "k",
                   .metadata = {{nul, s % 2 == 0 ? "" : "v"}}},
          .start_cycle = s * UINT32_MAX / 3,
          .end_cycle = UINT32_MAX - s});
    }
  }
  const ProfileReport reports[] = {rich_report(), repeated, ProfileReport{.clock_hz = 0},
                                   ProfileReport{.clock_hz = UINT64_MAX}};
  for (const ProfileReport& report : reports) {
    INFO(written(report));
    // Whole, and in batches of one and two tiles, each with a pool of its own.
    for (const std::size_t batch : {report.tiles.size(), std::size_t{1}, std::size_t{2}}) {
      std::ostringstream out;
      quarn_package::JsonProfileWriter writer(out, report.clock_hz);
      // A report without tiles makes the first batch size 0. The condition is then false at once,
      // so the step of 0 cannot loop forever.
      for (std::size_t first = 0; first < report.tiles.size(); first += batch) {
        const std::size_t count = std::min(batch, report.tiles.size() - first);
        writer.add(quarn_package::to_columns(std::span(report.tiles).subspan(first, count), 0));
      }
      // The texts are compared after finish, so the end of the document has to match too.
      writer.finish();
      CHECK(out.str() == written(report));
    }
  }

  // A text that is not UTF-8 in the second tile: both feeds name it alike, after the first tile.
  ProfileReport bad = repeated;
  // Tile 2 has samples because 2 % 3 is not 1, while tile 1 is empty. The index in the message
  // must count the empty tile as well.
  bad.tiles[2].samples[1].step.metadata[0].value = "bad \xff byte";
  // Gives each feed a fresh stream and writer, so no tile count carries over from one to the
  // other. The exception type here is std::invalid_argument, not the readers' ProfileError.
  const auto refusal = [&](const auto& add) {
    std::ostringstream out;
    quarn_package::JsonProfileWriter writer(out, 1);
    try {
      add(writer);
    } catch (const std::invalid_argument& error) {
      return std::string(error.what());
    }
    return std::string("accepted");
  };
  const std::string message =
      "tiles[2].samples[1].step.metadata[0].value: the text is not valid UTF-8";
  CHECK(refusal([&](quarn_package::JsonProfileWriter& writer) {
          for (const TileProfile& tile : bad.tiles) writer.add(tile);
        }) == message);
  // The second batch starts at tile 1, so the bad tile is at index 1 within it. The message must
  // still say tiles[2], which means the writer adds the tiles of earlier batches.
  CHECK(refusal([&](quarn_package::JsonProfileWriter& writer) {
          writer.add(quarn_package::to_columns(std::span(bad.tiles).first(1), 0));
          writer.add(quarn_package::to_columns(std::span(bad.tiles).subspan(1), 0));
        }) == message);
}

}  // namespace
