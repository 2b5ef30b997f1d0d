#include "phase_maxima.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using quarn_profile::detail::PhaseMaxima;

struct Record {
  std::uint32_t phase;
  std::uint32_t epoch;
  std::uint32_t duration;
};

// The pairs each tile meets in order: `epochs` epochs of `phases` phases,
// each pair visited twice in a row.
std::vector<Record> tile_program(std::uint32_t phases, std::uint32_t epochs, std::mt19937& random) {
  std::vector<Record> records;
  for (std::uint32_t epoch = 0; epoch < epochs; ++epoch) {
    for (std::uint32_t phase = 0; phase < phases; ++phase) {
      for (int twice = 0; twice < 2; ++twice)
        records.push_back({phase * 3, epoch, static_cast<std::uint32_t>(random() % 1000)});
    }
  }
  return records;
}

// The rise-then-predict path, its binary search and its hash index must all
// agree with a plain ordered map of maxima.
TEST_CASE("phase maxima equal a map of maxima in any visiting order") {
  std::mt19937 random(5);
  std::vector<std::pair<const char*, std::vector<Record>>> orders;
  {
    std::vector<Record> tiles;
    for (int tile = 0; tile < 4; ++tile) {
      const std::vector<Record> one = tile_program(7, 5, random);
      tiles.insert(tiles.end(), one.begin(), one.end());
    }
    orders.emplace_back("tiles repeating one rising program", tiles);
    std::vector<Record> skipping = tiles;
    // A later tile that misses pairs and meets one the first tile never had.
    skipping.erase(skipping.begin() + 100, skipping.begin() + 110);
    skipping.push_back({2, 1, 5000});
    skipping.push_back({1000, 0, 7});
    orders.emplace_back("a late pair below the rising list", skipping);
    std::vector<Record> shuffled = tiles;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    orders.emplace_back("shuffled", shuffled);
  }
  orders.emplace_back("extreme numbers", std::vector<Record>{{UINT32_MAX, UINT32_MAX, 1},
                                                             {0, 0, UINT32_MAX},
                                                             {UINT32_MAX, UINT32_MAX, 9},
                                                             {UINT32_MAX, 0, 4},
                                                             {0, UINT32_MAX, 2},
                                                             {0, 0, 3}});
  for (const auto& [what, records] : orders) {
    CAPTURE(what);
    PhaseMaxima maxima;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> expected;
    for (const Record& record : records) {
      maxima.record(record.phase, record.epoch, record.duration);
      std::uint32_t& maximum = expected[{record.phase, record.epoch}];
      maximum = std::max(maximum, record.duration);
    }
    std::uint64_t sum = 0;
    for (const auto& entry : expected) sum += entry.second;
    CHECK(maxima.size() == expected.size());
    CHECK(maxima.sum() == sum);
  }
}

}  // namespace
