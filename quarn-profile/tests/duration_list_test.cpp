#include "duration_list.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <cstdint>
#include <random>
#include <vector>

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
        // Asked percentiles, in thousandths, in any order and repeated.
        const std::vector<std::uint32_t> asked{99'900, 1, 100'000, 50'000, 99'900, 12'345};
        const std::vector<std::uint32_t> found =
            quarn_profile::detail::durations_at_percentiles(list, values.back(), asked, radix_from);
        for (std::size_t which = 0; which < asked.size(); ++which) {
          CHECK(found[which] == values[(size - 1) * asked[which] / 100'000]);
        }
      }
      const quarn_profile::detail::DurationBuckets buckets =
          quarn_profile::detail::duration_buckets(list);
      for (std::size_t bucket = 0; bucket < buckets.size(); ++bucket) {
        const std::uint64_t lower = bucket == 0 ? 0 : std::uint64_t{1} << (bucket - 1);
        const std::uint64_t upper = bucket == 0 ? 1 : std::uint64_t{1} << bucket;
        CHECK(buckets[bucket] ==
              static_cast<std::uint64_t>(std::count_if(
                  values.begin(), values.end(), [&](auto v) { return v >= lower && v < upper; })));
      }
      CHECK(list.size() == size);
    }
  }
  CHECK(duration_ranks(DurationList{}, 0).p95 == 0);
}

// Values drawn from `distinct` choices, after `fresh` values that are all new.
std::vector<std::uint32_t> draw(std::mt19937_64& random, std::uint64_t fresh, std::uint64_t size,
                                std::uint64_t distinct) {
  std::vector<std::uint32_t> values;
  for (std::uint64_t i = 0; i < size; ++i) {
    values.push_back(static_cast<std::uint32_t>(i < fresh ? 1'000'000 + i : random() % distinct));
  }
  return values;
}

// A list that starts diverse and then repeats goes back to counting, through
// values pushed one at a time, pushed as counts, or absorbed from other lists
// (counted, listed or both), and ranks as the sorted values do whatever path
// it took: after the absorb, and again after more values that repeat.
TEST_CASE("listed values that turn out to repeat are counted again") {
  std::mt19937_64 random(7);
  struct Case {
    const char* what;
    std::uint64_t fresh, size, distinct;  // of the earlier list
    std::uint64_t later_fresh, later_size, later_distinct;
    bool counting;  // after 300,000 more values of 300 choices
  };
  const Case cases[] = {
      {"one list, new values first", 3000, 300'000, 300, 0, 0, 1, true},
      {"one list, always diverse", 0, 300'000, 1'000'000'000, 0, 0, 1, false},
      {"listed earlier, counted later", 3000, 3100, 300, 0, 200'000, 300, true},
      {"counted earlier, listed later", 0, 200'000, 300, 3000, 3100, 300, true},
      {"both listed, repeating together", 3000, 5000, 300, 3000, 100'000, 300, true},
      {"small counted earlier, large diverse later", 0, 1000, 3, 0, 100'000, 1'000'000'000, true},
      {"large counted earlier, small diverse later", 0, 100'000, 3, 0, 1000, 1'000'000'000, true},
      {"both counted, the later table kept whole", 0, 100'000, 3000, 0, 100'000, 3000, true},
  };
  for (const Case& test : cases) {
    CAPTURE(test.what);
    std::vector<std::uint32_t> values = draw(random, test.fresh, test.size, test.distinct);
    DurationList list;
    for (const std::uint32_t value : values) list.push_back(value);
    if (test.later_size > 0) {
      const std::vector<std::uint32_t> later_values =
          draw(random, test.later_fresh, test.later_size, test.later_distinct);
      DurationList later;
      // Every run of equal values goes in as one count, as a decoded partial does.
      for (std::size_t first = 0; first < later_values.size();) {
        std::size_t last = first;
        while (last < later_values.size() && later_values[last] == later_values[first]) ++last;
        later.push_count(later_values[first], last - first);
        first = last;
      }
      list.absorb(std::move(later));
      values.insert(values.end(), later_values.begin(), later_values.end());
    }
    const auto check_ranks = [&] {
      std::vector<std::uint32_t> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      CHECK(list.size() == sorted.size());
      for (const std::uint64_t radix_from : std::vector<std::uint64_t>{1, UINT64_MAX}) {
        const auto ranks = duration_ranks(list, sorted.back(), radix_from);
        CHECK(ranks.p50 == quarn_profile::percentile(sorted, 50));
        CHECK(ranks.p95 == quarn_profile::percentile(sorted, 95));
      }
    };
    check_ranks();
    for (const std::uint32_t value : draw(random, 0, 300'000, 300)) {
      list.push_back(value);
      values.push_back(value);
    }
    CHECK(list.counting() == test.counting);
    check_ranks();
  }
}

// A list that lists always keeps listing however much its values repeat, and
// still ranks the counts of a counted list it takes in.
TEST_CASE("a list made to list always never counts its own values") {
  std::mt19937_64 random(11);
  quarn_profile::detail::WorkingMemory memory;
  DurationList list(&memory, quarn_profile::detail::DurationHolding::ListAlways);
  std::vector<std::uint32_t> values = draw(random, 0, 300'000, 3);
  for (const std::uint32_t value : values) list.push_back(value);
  CHECK_FALSE(list.counting());
  CHECK_FALSE(list.has_counts());
  DurationList counted;
  for (const std::uint32_t value : draw(random, 0, 100'000, 5)) {
    counted.push_back(value);
    values.push_back(value);
  }
  REQUIRE(counted.counting());
  list.absorb(std::move(counted));
  for (const std::uint32_t value : draw(random, 0, 100'000, 3)) {
    list.push_back(value);
    values.push_back(value);
  }
  CHECK_FALSE(list.counting());
  std::sort(values.begin(), values.end());
  CHECK(list.size() == values.size());
  for (const std::uint64_t radix_from : std::vector<std::uint64_t>{1, UINT64_MAX}) {
    const auto ranks = duration_ranks(list, values.back(), radix_from);
    CHECK(ranks.p50 == quarn_profile::percentile(values, 50));
    CHECK(ranks.p95 == quarn_profile::percentile(values, 95));
  }
}

// Merging many counted lists keeps their tables, then counts them into one;
// values that stop repeating list them all again.
TEST_CASE("many counted lists merged, then listed") {
  std::mt19937_64 random(11);
  DurationList list;
  std::vector<std::uint32_t> values;
  const auto check = [&] {
    std::vector<std::uint32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto ranks = duration_ranks(list, sorted.back());
    CHECK(list.size() == sorted.size());
    CHECK(ranks.p50 == quarn_profile::percentile(sorted, 50));
    CHECK(ranks.p95 == quarn_profile::percentile(sorted, 95));
  };
  for (std::uint64_t part = 0; part < 20; ++part) {
    DurationList later;
    for (const std::uint32_t value : draw(random, 0, 5000, 40 + 40 * part)) {
      later.push_back(value);
      values.push_back(value);
    }
    list.absorb(std::move(later));
    REQUIRE(list.counting());
    check();
  }
  for (const std::uint32_t value : draw(random, 200'000, 200'000, 1)) {
    list.push_back(value);
    values.push_back(value);
  }
  CHECK_FALSE(list.counting());
  check();
}

}  // namespace
