// The direct reader against the general one: on every valid layout it gives
// the same report, split between two threads or not, and it gives up on
// anything else, so that the general reader names the fault.
#include <catch2/catch.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "direct_reader.hpp"
#include "padded_input.hpp"
#include "profile_reader.hpp"
#include "quarn_package/profile_json.hpp"

namespace {

using quarn_package::ProfileReport;
using quarn_package::detail::copy_text;
using quarn_package::detail::read_direct;

// The two extremes of the reader's parallel_from: no text is SIZE_MAX long, while even an empty
// one reaches 0, so the short texts here can be tried both ways.
constexpr std::size_t kNeverSplit = SIZE_MAX;
constexpr std::size_t kAlwaysSplit = 0;

// An empty optional means that the reader gave up on the text, which differs from a report without
// tiles.
std::optional<ProfileReport> direct(std::string_view text, std::size_t parallel_from) {
  return read_direct(copy_text(text), parallel_from);
}

// Calls the general parser by itself, so the expected report does not depend on the direct reader
// under test.
ProfileReport general(std::string_view text) {
  return quarn_package::detail::parse_padded_in_general(copy_text(text), "test.json");
}

// A report with the texts that take the reader's slower paths: escapes,
// multi-byte characters, texts longer than the 16 bytes scanned at a time.
ProfileReport varied_report() {
  // The largest 64-bit value, 2^64 - 1, must still be read; the next one up, 18446744073709551616,
  // is among the refused cases below. The first tile's number does the same for 32 bits.
  ProfileReport report{.clock_hz = 18'446'744'073'709'551'615U};
  report.tiles.push_back({.physical_tile = 4'294'967'295U});
  // The first sample ends at a lower cycle than it starts, 0 after 4294967295, and has two
  // metadata entries called "name"; the readers must agree on both, with the entries kept in
  // order.
  report.tiles.push_back({.physical_tile = 0, .samples = {
      {.step = {.local_index = 7, .phase = 1, .epoch = 2, .operation = "layer/\"quoted\"\\back\tslash",
                .kind = quarn_package::ProfileStepKind::Compute, .kernel = "caf\xc3\xa9 \xf0\x9f\x98\x80",
                .metadata = {{"name", ""}, {"a name longer than sixteen bytes", "\x01\x1f"}, {"name", "again"}}},
       .start_cycle = 4'294'967'295U, .end_cycle = 0},
      {.step = {.phase = 0}, .start_cycle = 0, .end_cycle = 10}}});
  // Five more tiles give a split several boundaries to fall on. Their kernels and metadata contain
  // the text physical_tile, and one value resembles the start of a tile, so a place inside a
  // string must not be mistaken for a real boundary.
  for (std::uint32_t tile = 1; tile < 6; ++tile) {
    auto& samples = report.tiles.emplace_back(quarn_package::TileProfile{.physical_tile = tile}).samples;
    for (std::uint32_t i = 0; i < 4; ++i) {
      samples.push_back({.step = {.local_index = i, .phase = i / 2, .operation = "op", .kernel = "physical_tile",
                                  .metadata = {{"physical_tile", "{\"physical_tile\":"}}},
                         .start_cycle = i * 10, .end_cycle = i * 10 + 5});
    }
  }
  return report;
}

// Gives the layout and escapes of the JSON writer; other layouts have to be spelled out by hand in
// the cases.
std::string written(const ProfileReport& report) {
  std::ostringstream out;
  quarn_package::write_profile(out, report);
  return out.str();
}

TEST_CASE("the direct reader gives the general reader's report on every valid layout") {
  // Valid but unlike the writer's order: all four JSON whitespace characters, tiles before
  // clock_hz, samples before physical_tile, end before start. The second metadata entry has no
  // value, and the step leaves out fields such as kernel and epoch.
  const std::string spaced =
      " \r\n{ \"tiles\" : [ { \"samples\" :\t[ { \"end_cycle\" : 9 , \"start_cycle\" : 1 , \"step\" : {"
      " \"metadata\" : [ { \"value\" : \"v\" , \"name\" : \"n\" } , { \"name\" : \"only\" } ] ,"
      " \"kind\" : \"exchange\" , \"phase\" : 3 } } ] , \"physical_tile\" : 12 } ,\n"
      "  { \"physical_tile\" : 13 , \"samples\" : [ ] } ] , \"clock_hz\" : 0 }\n\t ";
  const std::string cases[] = {
      written(varied_report()),
      written(ProfileReport{}),
      spaced,
      // Every escape, decoded.
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[{"step":{"phase":0,"kind":"comp\u0075te",)"
      R"("operation":"\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00","kernel":"a\u0041","metadata":[]},)"
      R"("start_cycle":0,"end_cycle":1}]}]})",
      // A document of a single tile, which offers no second tile to split at.
      R"({"clock_hz":5,"tiles":[{"physical_tile":1,"samples":[]}]})",
  };
  for (const std::string& text : cases) {
    INFO("input: " << text.substr(0, 300));
    const ProfileReport expected = general(text);
    for (std::size_t parallel_from : {kNeverSplit, kAlwaysSplit}) {
      const std::optional<ProfileReport> report = direct(text, parallel_from);
      // Giving up on a valid layout is a failure here, and REQUIRE stops the test before an empty
      // optional is dereferenced.
      REQUIRE(report.has_value());
      CHECK(*report == expected);
    }
  }
}

TEST_CASE("the direct reader leaves escaped keys and all bad input to the general reader") {
  const std::string good = written(varied_report());
  // A raw 0x01 byte is invalid JSON both inside a string and between tokens, so inserting it at
  // this offset spoils the text wherever the middle happens to fall.
  const std::size_t middle = good.size() / 2;
  // The first case is valid JSON whose key decodes to "tiles"; it is here because the direct
  // reader gives up on escaped keys. The length 26 in a later case counts the document's 25
  // characters and the zero byte after them, which a string built without a length would drop.
  const std::string cases[] = {
      R"({"clock_hz":1,"tile\u0073":[]})",
      R"({"clock_hz":1,"tiles":[],"clock_hz":2})",
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[],"samples":[]}]})",
      R"({"clock_hz":1})",
      R"({"clock_hz":01,"tiles":[]})",
      R"({"clock_hz":1.0,"tiles":[]})",
      R"({"clock_hz":-1,"tiles":[]})",
      R"({"clock_hz":18446744073709551616,"tiles":[]})",
      R"({"clock_hz":184467440737095516150,"tiles":[]})",
      R"({"clock_hz":1,"tiles":[{"physical_tile":4294967296,"samples":[]}]})",
      R"({"clock_hz":1,"tiles":[]} {})",
      R"({"clock_hz":1,"tiles":[],})",
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[],}]})",
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[]},]})",
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[{}]}]})",
      R"({"clock_hz":null,"tiles":[]})",
      "{\"clock_hz\":1,\"tiles\":[],\"x\":\"\xff\"}",
      "{\"clock_hz\":1,\"tiles\":[]}\xe6\xbc",
      std::string("{\"clock_hz\":1,\"tiles\":[]}\0", 26),
      // Bad texts in a step: a lone surrogate, a bad escape, a raw control
      // character, a bad kind.
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[{"step":{"phase":0,"kind":"compute","kernel":"\udc00"},"start_cycle":0,"end_cycle":1}]}]})",
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[{"step":{"phase":0,"kind":"compute","kernel":"\ud800x"},"start_cycle":0,"end_cycle":1}]}]})",
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[{"step":{"phase":0,"kind":"compute","kernel":"\x"},"start_cycle":0,"end_cycle":1}]}]})",
      "{\"clock_hz\":1,\"tiles\":[{\"physical_tile\":0,\"samples\":[{\"step\":{\"phase\":0,\"kind\":\"compute\","
      "\"kernel\":\"a\tb\"},\"start_cycle\":0,\"end_cycle\":1}]}]}",
      R"({"clock_hz":1,"tiles":[{"physical_tile":0,"samples":[{"step":{"phase":0,"kind":"Compute"},"start_cycle":0,"end_cycle":1}]}]})",
      // Faults in either half of a document that is split between threads.
      good.substr(0, middle) + "\x01" + good.substr(middle),
      good.substr(0, 40) + "\x01" + good.substr(40),
      good.substr(0, good.size() - 10),
      "",
  };
  // Both thresholds must give no report at all: when the text is split, a fault in one part has to
  // discard what was read from the other.
  for (const std::string& text : cases) {
    INFO("input: " << text.substr(0, 300));
    CHECK_FALSE(direct(text, kNeverSplit).has_value());
    CHECK_FALSE(direct(text, kAlwaysSplit).has_value());
  }
}

}  // namespace
