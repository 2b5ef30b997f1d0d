// The trace read back by an independent JSON reader, checked against the
// query engine on the same profile and query.
#include "quarn_pictures/trace.hpp"

#include <catch2/catch.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "quarn_generate/generate.hpp"
#include "quarn_profile/query.hpp"

namespace {

using nlohmann::json;
using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;
using quarn_profile::Query;

// Parsing throws on malformed JSON, so a test using this helper also fails when the output is not
// well formed.
json export_trace(const ProfileReport& report, const Query& query = {},
                  const std::string& name = "run.json") {
  std::ostringstream out;
  quarn_pictures::write_trace(out, report, query, name);
  return json::parse(out.str());
}

// Events are copied in file order, which lets tests check the order of writing by index. An event
// without a `ph` field makes `at` throw instead of being passed over.
std::vector<json> events_of(const json& trace, const std::string& phase) {
  std::vector<json> events;
  for (const json& event : trace.at("traceEvents")) {
    if (event.at("ph") == phase) events.push_back(event);
  }
  return events;
}

// Thread names by tid, from the metadata events.
std::map<std::uint64_t, std::string> thread_names(const json& trace) {
  std::map<std::uint64_t, std::string> names;
  for (const json& event : events_of(trace, "M")) {
    // The same phase "M" also carries the process name and the sort indexes, so the event name has
    // to be checked too.
    if (event.at("name") == "thread_name") names[event.at("tid")] = event.at("args").at("name");
  }
  return names;
}

// Operation and metadata are left at their defaults, so an event made from such a sample can take
// its name only from the kernel.
CycleSample compute(std::string kernel, std::uint32_t start, std::uint32_t end,
                    std::uint32_t phase = 0) {
  return {.step = {.phase = phase, .kind = ProfileStepKind::Compute, .kernel = std::move(kernel)},
          .start_cycle = start,
          .end_cycle = end};
}

TEST_CASE("one complete event per matching sample, as the engine counts them") {
  const ProfileReport report =
      quarn_generate::generate_profile({.tiles = 6, .samples_per_tile = 300, .seed = 3});
  Query by_kind;
  by_kind.kind = quarn_profile::StepKind::Exchange;
  Query by_tiles;
  by_tiles.tiles = {1, 4};
  Query at_instant;
  at_instant.at_offset = 5000;
  Query nothing;
  nothing.kernel = "no such kernel";
  // The list covers no filter, one by kind, one by tile, one by instant and one that matches
  // nothing. For the last, the engine's count is 0 and the trace must hold no complete event.
  for (const Query& query : {Query{}, by_kind, by_tiles, at_instant, nothing}) {
    const json trace = export_trace(report, query);
    const std::uint64_t expected = quarn_profile::query(report, query).matched_sample_count;
    CHECK(events_of(trace, "X").size() == expected);
    // This goes over the metadata events as well, so the event naming the process must also carry
    // a thread number other than 0.
    for (const json& event : trace.at("traceEvents")) {
      CHECK(event.at("pid") == 1);
      CHECK(event.at("tid").get<std::uint64_t>() != 0);
    }
  }
}

TEST_CASE("the process is named after the profile and every tile gets a named, ordered thread") {
  // The tiles are listed as 7, 2, 9 so that list order and physical order differ, and the last one
  // has no samples.
  ProfileReport report{.clock_hz = 1'000'000'000};
  report.tiles.push_back({.physical_tile = 7, .samples = {compute("b", 0, 5)}});
  report.tiles.push_back({.physical_tile = 2, .samples = {compute("a", 0, 5)}});
  report.tiles.push_back({.physical_tile = 9, .samples = {}});
  const json trace = export_trace(report, {}, "runs/\"odd\" name.json");

  // The process name must be the first metadata event. The quotes in the name come back unchanged
  // only if they were escaped on writing.
  const json process = events_of(trace, "M").front();
  CHECK(process.at("name") == "process_name");
  CHECK(process.at("args").at("name") == "runs/\"odd\" name.json");
  // Tiles in physical order, tids from 1; the tile without samples has no thread.
  CHECK(thread_names(trace) == std::map<std::uint64_t, std::string>{{1, "tile 2"}, {2, "tile 7"}});
  std::map<std::uint64_t, std::uint64_t> sort_index;
  for (const json& event : events_of(trace, "M")) {
    if (event.at("name") == "thread_sort_index")
      sort_index[event.at("tid")] = event.at("args").at("sort_index");
  }
  // The sort index equals the thread number, so sorting by it shows the tiles in physical order.
  CHECK(sort_index == std::map<std::uint64_t, std::uint64_t>{{1, 1}, {2, 2}});
  const auto samples = events_of(trace, "X");
  REQUIRE(samples.size() == 2);
  // The events follow thread order too: the sample of tile 2 comes first although its tile was
  // listed second.
  CHECK(samples[0].at("name") == "a");
  CHECK(samples[0].at("tid") == 1);
  CHECK(samples[1].at("name") == "b");
  CHECK(samples[1].at("tid") == 2);
}

TEST_CASE("times are microseconds on the tile's own timeline, across a counter wrap") {
  ProfileReport report{.clock_hz = 1'330'000'000};
  // The first sample starts 5 cycles before the counter wraps and ends 5 after it, so it lasts 10
  // cycles. The next one starts at counter value 5, which is offset 10 from the tile's first
  // start.
  report.tiles.push_back(
      {.physical_tile = 0,
       .samples = {compute("k", 4294967291u, 5), compute("k", 5, 1335), compute("k", 1335, 1337)}});
  const json trace = export_trace(report);
  const std::string text = trace.dump();
  const auto samples = events_of(trace, "X");
  REQUIRE(samples.size() == 3);
  // 10 cycles at 1.33 GHz are 7.52 ns; 1330 cycles are exactly 1000 ns; 2 cycles are 1.50 ns.
  CHECK(samples[0].at("ts").get<double>() == Approx(0.0));
  CHECK(samples[0].at("dur").get<double>() == Approx(0.008));
  CHECK(samples[1].at("ts").get<double>() == Approx(0.008));
  CHECK(samples[1].at("dur").get<double>() == Approx(1.0));
  // Offset 1340 is 1007.52 ns, which rounds to 1008 ns.
  CHECK(samples[2].at("ts").get<double>() == Approx(1.008));
  // The duration is rounded on its own, not taken between rounded ends. The end at offset 1342 is
  // 1009.02 ns, so a difference would give 1009 - 1008 = 1 ns, whereas 2 cycles are 1.504 ns and
  // round to 2.
  CHECK(samples[2].at("dur").get<double>() == Approx(0.002));
  // The arguments keep the whole cycle counts, which the rounded times cannot give back.
  CHECK(samples[1].at("args").at("offset_cycles") == 10);
  CHECK(samples[1].at("args").at("duration_cycles") == 1330);
}

TEST_CASE("the numbers are written with exactly three decimals") {
  ProfileReport report{.clock_hz = 1'000'000'000};
  report.tiles.push_back(
      {.physical_tile = 0, .samples = {compute("k", 0, 1500), compute("k", 1500, 1501)}});
  std::ostringstream out;
  quarn_pictures::write_trace(out, report, {}, "p");
  // The raw text is searched because a JSON reader turns 1.500 into 1.5 and hides the number of
  // decimals. At 1 GHz a cycle is one nanosecond, so 1500 cycles read as 1.500 and a single cycle
  // as 0.001.
  CHECK(out.str().find("\"ts\":0.000,\"dur\":1.500") != std::string::npos);
  CHECK(out.str().find("\"ts\":1.500,\"dur\":0.001") != std::string::npos);
}

TEST_CASE("at a clock rate of 0 one cycle reads as one microsecond") {
  ProfileReport report{.clock_hz = 0};
  // The second sample lasts 4294967295 - 130 = 4294967165 cycles, close to the 32-bit limit. Whole
  // numbers of this size are exact in a double, so the checks below need no tolerance.
  report.tiles.push_back(
      {.physical_tile = 0, .samples = {compute("k", 100, 130), compute("k", 130, 4294967295u)}});
  const auto samples = events_of(export_trace(report), "X");
  REQUIRE(samples.size() == 2);
  CHECK(samples[0].at("dur").get<double>() == 30.0);
  CHECK(samples[1].at("ts").get<double>() == 30.0);
  CHECK(samples[1].at("dur").get<double>() == 4294967165.0);
}

TEST_CASE("samples that overlap without nesting are drawn in lanes after their tile") {
  ProfileReport report{.clock_hz = 1'000'000'000};
  // "inner" lies within "outer" and shares its lane. "straddle" starts at 50 inside "outer" but
  // ends at 150, after it, so it needs lane 2. By 120 "outer" has ended, so "late" fits lane 1
  // again, even though "straddle" is still running.
  report.tiles.push_back({.physical_tile = 3,
                          .samples = {compute("outer", 0, 100), compute("inner", 10, 20),
                                      compute("straddle", 50, 150), compute("late", 120, 130)}});
  report.tiles.push_back({.physical_tile = 4, .samples = {compute("x", 0, 10)}});
  const json trace = export_trace(report);
  // The extra lane takes a thread number of its own, directly after its tile, which moves tile 4
  // from thread 2 to thread 3.
  CHECK(thread_names(trace) ==
        std::map<std::uint64_t, std::string>{{1, "tile 3"}, {2, "tile 3 (lane 2)"}, {3, "tile 4"}});
  std::map<std::string, std::uint64_t> tid_of;
  for (const json& event : events_of(trace, "X")) tid_of[event.at("name")] = event.at("tid");
  CHECK(tid_of == std::map<std::string, std::uint64_t>{
                      {"outer", 1}, {"inner", 1}, {"straddle", 2}, {"late", 1}, {"x", 3}});
}

TEST_CASE("events carry the kernel or the operation as name, the kind and the step") {
  ProfileReport report{.clock_hz = 1'000'000'000};
  // This step has no kernel, so the event falls back on the operation for its name while the
  // kernel argument is still written, as an empty text. The operation holds quotes and a closing
  // tag, which must survive the round trip.
  CycleSample exchange{.step = {.phase = 4,
                                .epoch = 2,
                                .operation = "send </script> \"x\"",
                                .kind = ProfileStepKind::Exchange,
                                .metadata = {{"block", "1"}, {"block", "2"}, {"note", ""}}},
                       .start_cycle = 0,
                       .end_cycle = 8};
  // The byte FF can never occur in UTF-8. The event name must carry the replacement character
  // U+FFFD in its place, bytes EF BF BD, since a strict JSON reader would reject the raw byte.
  CycleSample bad_bytes = compute("k\xFF", 8, 9);
  report.tiles.push_back({.physical_tile = 0, .samples = {exchange, bad_bytes}});
  const auto samples = events_of(export_trace(report), "X");
  REQUIRE(samples.size() == 2);
  const json& first = samples[0];
  CHECK(first.at("name") == "send </script> \"x\"");
  CHECK(first.at("cat") == "exchange");
  CHECK(first.at("args").at("operation") == "send </script> \"x\"");
  CHECK(first.at("args").at("kernel") == "");
  CHECK(first.at("args").at("phase") == 4);
  CHECK(first.at("args").at("epoch") == 2);
  // Metadata is written as a list of pairs because a name may repeat: an object keyed by name
  // would lose one of the two "block" entries. Order and empty values are kept as well.
  CHECK(
      first.at("args").at("metadata") ==
      json::parse(
          R"([{"name":"block","value":"1"},{"name":"block","value":"2"},{"name":"note","value":""}])"));
  CHECK(samples[1].at("name") == "k\xEF\xBF\xBD");
  CHECK(samples[1].at("cat") == "compute");
}

TEST_CASE("an empty profile is still a valid trace") {
  const json trace = export_trace(ProfileReport{});
  // Without tiles there are no threads or samples, so just one event, tied to no tile, remains.
  CHECK(trace.at("traceEvents").size() == 1);
  CHECK(trace.at("displayTimeUnit") == "ns");
}

}  // namespace
