/*
 * Checks how raw 32-bit counter readings become durations, offsets, spans and milliseconds. The
 * two conversions are tested directly, then through whole queries, where offsets count from the
 * tile's first listed sample and the profile's span is its longest tile timeline. Many expected
 * values sit at the edges of 32-bit or 64-bit arithmetic.
 */
#include <catch2/catch.hpp>
#include <cstdint>
#include <limits>

#include "test_support.hpp"

namespace {

using namespace quarn_test;
using quarn_profile::Query;
using quarn_profile::query;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// From 4294967291 to 5 the counter takes 5 steps to reach 2^32 and 5 more, so 10. Equal readings
// mean 0, never a full turn.
TEST_CASE("duration is the distance modulo 2^32") {
  struct Case {
    std::uint32_t start, end, expected;
  };
  const Case cases[] = {
      {100, 120, 20},
      {4294967291U, 5, 10},           // across the wrap
      {7, 7, 0},                      // equal readings
      {8, 7, 4294967295U},            // end one below start
      {0, 4294967295U, 4294967295U},  // the whole counter
  };
  for (const Case& c : cases) {
    CAPTURE(c.start, c.end);
    CHECK(quarn_profile::duration(timed(c.start, c.end)) == c.expected);
  }
}

// The product needs floating point, since the largest cycle count times 1000 exceeds 64 bits.
// Results are compared exactly, so changing the order of the steps can fail a case.
TEST_CASE("cycles_to_ms multiplies by 1000 before dividing, and is 0.0 at 0 Hz") {
  struct Case {
    std::uint64_t cycles, clock_hz;
    double expected;
  };
  const Case cases[] = {
      {30, 1'000'000'000, 3e-05},
      {20, 1'500'000'000, 1.3333333333333333e-05},
      {kMax64, 1, 1.8446744073709552e+22},
      {kMax64, 0, 0.0},
      {0, 0, 0.0},
      {0, 1'000, 0.0},
      {1, kMax64, 1000.0 / 18446744073709551615.0},
      {kMax64, kMax64, 1000.0},
      // 3 * 1000 / 7 rounds once per step: not the same double as 3 / 7 * 1000.
      {3, 7, 3000.0 / 7.0},
  };
  for (const Case& c : cases) {
    CAPTURE(c.cycles, c.clock_hz);
    CHECK(quarn_profile::cycles_to_ms(c.cycles, c.clock_hz) == c.expected);
  }
}

TEST_CASE("each tile's timeline starts at its first listed sample") {
  SECTION("a wrap inside the tile") {
    const auto result = query(one_tile(9, {timed(4294967291U, 5), timed(5, 15)}, 1'500'000'000),
                              Query{.sample_limit = 2});
    // The first sample covers offsets 0 to 10 and the second 10 to 20.
    CHECK(result.profile_span_cycles == 20);
    CHECK(result.profile_span_ms == 1.3333333333333333e-05);
    REQUIRE(result.samples.size() == 2);
    CHECK(result.samples[0].offset == 0);  // tie on duration and tile: the smaller offset
    CHECK(result.samples[1].offset == 10);
  }
  SECTION("a sample that reads lower than the first one lies almost 2^32 later") {
    const auto result =
        query(one_tile(1, {timed(100, 110), timed(50, 60)}), Query{.sample_limit = 2});
    // Both samples last 10 cycles, so the smaller offset comes first and the later one is at index
    // 1; its end, 10 cycles on, is the span.
    CHECK(result.samples[1].offset == 4294967246U);  // 2^32 - 50
    CHECK(result.profile_span_cycles == 4294967256U);
  }
  SECTION("the tile end is the largest sample end, not the last one's") {
    const auto result = query(one_tile(1, {timed(0, 100), timed(10, 20)}), Query{});
    CHECK(result.profile_span_cycles == 100);
  }
  SECTION("the span is the longest tile timeline, not the distance between tiles") {
    ProfileReport report{.clock_hz = 1'000'000'000};
    report.tiles.push_back({.physical_tile = 2, .samples = {timed(100, 120)}});
    report.tiles.push_back({.physical_tile = 3, .samples = {timed(200, 230)}});
    // A tile without samples counts in tile_count but adds nothing to the span.
    report.tiles.push_back({.physical_tile = 4});
    const auto result = query(report, Query{});
    CHECK(result.profile_span_cycles == 30);
    CHECK(result.profile_span_ms == 3e-05);
    CHECK(result.sample_count == 2);
    CHECK(result.tile_count == 3);
  }
  SECTION("the largest possible sample end, 2^33 - 2, does not overflow") {
    const auto result =
        query(one_tile(1, {timed(1, 1), timed(0, 4294967295U)}), Query{.sample_limit = 1});
    // Counting from reading 1, a start at 0 has offset 2^32 - 1; adding a duration of 2^32 - 1
    // gives 2^33 - 2, which needs more than 32 bits.
    CHECK(result.profile_span_cycles == 8589934590U);
    CHECK(result.groups.at(0).last_offset == 8589934590U);
  }
}

TEST_CASE("filters do not change the totals of the whole profile") {
  const ProfileReport report = one_tile(1, {timed(0, 10), timed(10, 40)});
  // No sample matches, yet the span still reaches 40, the end of the second sample.
  const auto result = query(report, Query{.kernel = "nothing matches this"});
  CHECK(result.matched_sample_count == 0);
  CHECK(result.sample_count == 2);
  CHECK(result.tile_count == 1);
  CHECK(result.profile_span_cycles == 40);
  CHECK(result.profile_span_ms == 4e-05);
}

}  // namespace
