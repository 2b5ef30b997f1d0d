#include <catch2/catch.hpp>
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "duration_list.hpp"
#include "quarn_profile/query.hpp"

namespace {

using quarn_profile::detail::duration_ranks;
using quarn_profile::detail::DurationList;

// Every way of ranking (counted values, selection on a copy, digit counting)
// must give the values at the percentile indices of the sorted list.
TEST_CASE("every ranking path gives the sorted list's percentiles") {
  std::mt19937_64 random(31);
  struct Shape {
    const char* what;
    std::uint64_t distinct;  // values drawn from this many
    std::uint32_t spread;    // multiplied by this, to reach high digits
  };
  const Shape shapes[] = {
      {"few values: counted", 5, 1},
      {"many values: listed", 1'000'000, 1},
      {"values across all 32 bits", 1'000'000, 4294},
      {"only the top of the range", 3, 2'000'000'000},
      {"all zero", 1, 0},
  };
  for (const Shape& shape : shapes) {
    for (const std::uint64_t size : std::vector<std::uint64_t>{1, 2, 21, 1000, 70'000}) {
      DurationList list;
      std::vector<std::uint32_t> values;
      for (std::uint64_t i = 0; i < size; ++i) {
        const auto value = static_cast<std::uint32_t>((random() % shape.distinct) * shape.spread +
                                                      (shape.distinct == 3 ? 2'000'000'000U : 0U));
        values.push_back(value);
        list.push_back(value);
      }
      std::sort(values.begin(), values.end());
      for (const std::uint64_t radix_from : std::vector<std::uint64_t>{1, 1U << 15, UINT64_MAX}) {
        CAPTURE(shape.what, size, radix_from, list.counting());
        const auto ranks = duration_ranks(list, values.back(), radix_from);
        CHECK(ranks.p50 == quarn_profile::percentile(values, 50));
        CHECK(ranks.p95 == quarn_profile::percentile(values, 95));
      }
      CHECK(list.size() == size);
    }
  }
  CHECK(duration_ranks(DurationList{}, 0).p95 == 0);
}

}  // namespace
