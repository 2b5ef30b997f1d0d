/*
 * Checks which samples a query lists, in what order, and what each record carries. The first cases
 * go through query with small profiles and fix the ranking: longest duration first, then lower
 * tile, then lower offset, then visit order. Others follow metadata and step text into the
 * records. The last one drives CandidateSelection directly, offering random candidates in visit
 * order and comparing what it keeps with a full stable sort cut to the same limit.
 */
#include "listing.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace quarn_test;
using quarn_profile::Query;
using quarn_profile::query;
using quarn_profile::SampleRecord;
using quarn_profile::detail::Candidate;
using quarn_profile::detail::CandidateSelection;

using Placement =
    std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>;  // tile, offset, duration

// Reduces each record to its ranking keys and keeps the order, so a mismatch points at ranking and
// not at text fields.
std::vector<Placement> placements(const std::vector<SampleRecord>& records) {
  std::vector<Placement> result;
  for (const auto& r : records) result.emplace_back(r.physical_tile, r.offset, r.duration);
  return result;
}

TEST_CASE("listed samples are ranked by duration, then tile, then offset") {
  // Tile 3 holds (offset 0, 30); tile 2 holds (0, 20), (50, 30) and (40, 30),
  // visited in that order.
  ProfileReport report{.clock_hz = 1};
  report.tiles.push_back({.physical_tile = 3, .samples = {timed(0, 30)}});
  report.tiles.push_back(
      {.physical_tile = 2, .samples = {timed(0, 20), timed(50, 80), timed(40, 70)}});
  // Three samples tie at 30 cycles. Tile 2 goes before tile 3, and within tile 2 offset 40 goes
  // before 50 although 50 is visited first.
  const std::vector<Placement> ranked{{2, 40, 30}, {2, 50, 30}, {3, 0, 30}, {2, 0, 20}};
  // Limits above the four samples present, up to the largest 64-bit value, must simply return all
  // four.
  for (const std::uint64_t limit : std::vector<std::uint64_t>{1, 2, 3, 4, 5, 1000, UINT64_MAX}) {
    CAPTURE(limit);
    const auto result = query(report, Query{.sample_limit = limit});
    const auto count = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, 4));
    CHECK(placements(result.samples) ==
          std::vector<Placement>(ranked.begin(), ranked.begin() + count));
  }
  // The default limit lists nothing, so a caller has to ask for samples.
  CHECK(query(report, Query{}).samples.empty());
}

TEST_CASE("samples equal on every key are listed in visit order") {
  // Each sample is the first of its own entry, so all three have tile 5, offset 0 and duration 10.
  // The raw starts 0, 7 and 3 must not matter: sorting by them would put "third" second.
  ProfileReport report{.clock_hz = 1};
  report.tiles.push_back({.physical_tile = 5, .samples = {timed(0, 10, compute("first"))}});
  report.tiles.push_back({.physical_tile = 5, .samples = {timed(7, 17, compute("second"))}});
  report.tiles.push_back({.physical_tile = 5, .samples = {timed(3, 13, compute("third"))}});
  // Limits 1 and 2 show that a full selection keeps the earlier of two equal samples and does not
  // replace it with a later one.
  for (const std::uint64_t limit : std::vector<std::uint64_t>{1, 2, 3}) {
    const auto result = query(report, Query{.sample_limit = limit});
    const char* order[] = {"first", "second", "third"};
    REQUIRE(result.samples.size() == limit);
    for (std::size_t i = 0; i < limit; ++i) CHECK(result.samples[i].kernel == order[i]);
  }
}

// A long listing fetches samples and their metadata ahead of the record it
// builds; steps with and without metadata must come out whole, in rank order.
TEST_CASE("a long listing keeps every record's metadata, present or not") {
  std::vector<CycleSample> samples;
  for (std::uint32_t index = 0; index < 60; ++index) {
    ProfileStep step = compute("k");
    // Two of every three steps have no metadata, so a record that picked up its neighbour's
    // entries would show.
    if (index % 3 == 0) step.metadata = {{"block", std::to_string(index)}, {"dtype", "f16"}};
    samples.push_back(timed(index * 100, index * 100 + index + 1, step));
  }
  const auto listed = query(one_tile(1, samples), Query{.sample_limit = 60}).samples;
  REQUIRE(listed.size() == 60);
  for (std::uint32_t rank = 0; rank < 60; ++rank) {
    // Durations grow with the index, from 1 to 60 cycles, so rank 0 is index 59 and no ties arise.
    const std::uint32_t index = 59 - rank;  // longest first
    CAPTURE(rank);
    CHECK(listed[rank].duration == index + 1);
    const auto& expected = samples[index].step.metadata;
    // The sizes must agree before the loop indexes both lists.
    REQUIRE(listed[rank].metadata.size() == expected.size());
    for (std::size_t entry = 0; entry < expected.size(); ++entry) {
      CHECK(listed[rank].metadata[entry].name == expected[entry].name);
      CHECK(listed[rank].metadata[entry].value == expected[entry].value);
    }
  }
}

TEST_CASE("a listed sample owns copies of its step, not the raw readings") {
  // The repeated "block" entry and the empty "row" value must both survive: metadata is an ordered
  // list, not a map.
  ProfileStep step{.local_index = 77,
                   .phase = 1,
                   .epoch = 4,
                   .operation = "operation 1",
                   .kind = ProfileStepKind::Compute,
                   .kernel = "",
                   .metadata = {{"block", "1"}, {"block", "1"}, {"row", ""}}};
  // The first sample starts 5 cycles before the counter wraps, so the second, at 5, has offset 10.
  // The phase filter drops the first sample, yet offsets still count from it. The profile is a
  // temporary, gone before the record is compared, so the record cannot point into it.
  const auto listed = query(one_tile(9, {timed(4294967291U, 5), timed(5, 15, step)}),
                            Query{.phases = {1}, .sample_limit = 1})
                          .samples;
  // An empty kernel stays empty in a record; "(no kernel)" is used for group names only.
  const SampleRecord expected{.physical_tile = 9,
                              .offset = 10,
                              .duration = 10,
                              .phase = 1,
                              .epoch = 4,
                              .kind = "compute",
                              .operation = "operation 1",
                              .kernel = "",
                              .metadata = {{"block", "1"}, {"block", "1"}, {"row", ""}}};
  CHECK(listed == std::vector<SampleRecord>{expected});
  const auto exchange =
      query(one_tile(9, {timed(4294967291U, 5)}), Query{.sample_limit = 1}).samples;
  REQUIRE(exchange.size() == 1);
  CHECK(exchange[0].kind == "exchange");
  CHECK(exchange[0].duration == 10);
  CHECK(exchange[0].metadata.empty());
}

// The bounded selection must keep exactly the prefix that a stable sort of
// every candidate would give.
TEST_CASE("the bounded selection equals the prefix of a full stable sort") {
  std::mt19937_64 random(5);
  for (int round = 0; round < 300; ++round) {
    // Sizes run from 0 to 199, so empty input occurs too.
    std::vector<Candidate> all(random() % 200);
    std::uint64_t visit = 0;
    for (auto& c : all) {
      // Only 3 * 4 * 4 = 48 different keys exist, which forces many full ties. The visit number is
      // unique and rises in the order of offering.
      c = Candidate{.physical_tile = static_cast<std::uint32_t>(random() % 3),
                    .offset = random() % 4,
                    .duration = static_cast<std::uint32_t>(random() % 4),
                    .visit = visit++};
    }
    // From 1 to 250, so the limit can exceed the number of candidates and nothing is dropped.
    const std::uint64_t limit = 1 + random() % 250;
    CandidateSelection selection(limit);
    for (const auto& c : all) selection.offer(c);
    const std::span<const Candidate> kept = selection.ranked();

    std::vector<Candidate> sorted = all;
    // Durations are swapped between the two sides to sort them downwards, while tile and offset
    // sort upwards. The input is in visit order, so stability settles the remaining ties.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Candidate& l, const Candidate& r) {
      return std::tuple(r.duration, l.physical_tile, l.offset) <
             std::tuple(l.duration, r.physical_tile, r.offset);
    });
    sorted.resize(std::min<std::size_t>(sorted.size(), limit));
    REQUIRE(kept.size() == sorted.size());
    // Comparing visit numbers identifies the exact candidate, even among those with equal keys.
    for (std::size_t i = 0; i < kept.size(); ++i) REQUIRE(kept[i].visit == sorted[i].visit);
  }
}

}  // namespace
