/*
 * Tests how half-open time spans are spread over lanes, where spans in one lane may follow or nest
 * in each other but not partly overlap. The small cases go through a helper that returns lanes in
 * input order, so they can list samples in any order. The last case passes 500 generated spans
 * straight to the assignment and compares every pair that shares a lane.
 */
#include "lanes.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <vector>

namespace {

using quarn_pictures::detail::assign_lanes;
using quarn_pictures::detail::PlacedSample;

// Returns the lane of each sample in the order given, after assignment.
std::vector<std::uint32_t> lanes_of(std::vector<PlacedSample> samples, std::uint32_t& lane_count) {
  // The index ties each sample to its input position, so the result can be read back even if the
  // assignment reorders the vector.
  for (std::uint32_t i = 0; i < samples.size(); ++i) samples[i].index = i;
  lane_count = assign_lanes(samples);
  std::vector<std::uint32_t> lanes(samples.size());
  for (const PlacedSample& sample : samples) lanes[sample.index] = sample.lane;
  return lanes;
}

TEST_CASE("samples that follow or nest share the tile's own lane") {
  std::uint32_t count = 0;
  // back to back, a zero-length one at a boundary, and a parent with two children
  const auto lanes =
      lanes_of({{0, 10}, {10, 20}, {20, 20}, {20, 50}, {25, 30}, {30, 50}, {26, 28}}, count);
  CHECK(count == 1);
  CHECK(lanes == std::vector<std::uint32_t>(7, 0));
}

TEST_CASE("samples that overlap without nesting go to extra lanes") {
  std::uint32_t count = 0;
  SECTION("a staircase needs a lane per step that is still open") {
    // The first three spans are all open at 8, hence three lanes. By 12 the span ending at 10 has
    // closed, so the last one returns to lane 0.
    const auto lanes = lanes_of({{0, 10}, {5, 15}, {8, 18}, {12, 20}}, count);
    CHECK(count == 3);
    CHECK(lanes == std::vector<std::uint32_t>{0, 1, 2, 0});
  }
  SECTION("identical samples nest, the list order decides which is outer") {
    const auto lanes = lanes_of({{5, 9}, {5, 9}}, count);
    CHECK(count == 1);
    CHECK(lanes == std::vector<std::uint32_t>{0, 0});
  }
  SECTION("a sample nests in an extra lane when it cannot go in the first") {
    // [0,10) and [5,20) overlap; [6,8) fits inside both, so it stays in lane 0.
    // [12,18) overlaps nothing open in lane 0 once [0,10) closed.
    const auto lanes = lanes_of({{0, 10}, {5, 20}, {6, 8}, {12, 18}, {9, 19}}, count);
    CHECK(count == 2);
    // The last sample, [9,19), crosses [0,10) in lane 0 but fits inside [5,20), so it joins lane 1
    // instead of opening a third.
    CHECK(lanes == std::vector<std::uint32_t>{0, 1, 0, 0, 1});
  }
}

TEST_CASE("every lane holds only nested or disjoint samples") {
  std::vector<PlacedSample> samples;
  std::uint64_t seed = 12345;
  for (std::uint32_t i = 0; i < 500; ++i) {
    // A fixed seed and wrapping unsigned arithmetic give the same samples on every run, with
    // starts from 0 to 999 and lengths from 0 to 59.
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const std::uint64_t start = (seed >> 33) % 1000;
    const std::uint64_t length = (seed >> 20) % 60;
    samples.push_back({start, start + length, i});
  }
  const std::uint32_t count = assign_lanes(samples);
  CHECK(count > 1);
  std::size_t crossings = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (std::size_t j = i + 1; j < samples.size(); ++j) {
      const PlacedSample& a = samples[i];
      const PlacedSample& b = samples[j];
      if (a.lane != b.lane) continue;
      // Ends are exclusive, so spans that merely touch, such as [0,10) and [10,20), count as
      // disjoint.
      const bool disjoint = a.end <= b.start || b.end <= a.start;
      const bool nested =
          (a.start <= b.start && b.end <= a.end) || (b.start <= a.start && a.end <= b.end);
      if (!disjoint && !nested) ++crossings;
    }
  }
  CHECK(crossings == 0);
}

}  // namespace
