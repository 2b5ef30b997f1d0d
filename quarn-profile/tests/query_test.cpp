/*
 * Checks the answers of query against small profiles built in memory. A sample carries a start and
 * an end from a 32-bit cycle counter, and its duration and offset are differences modulo 2^32, the
 * offset counted from the start of its tile's first sample. Reordering the samples of a fixture
 * can therefore change the expected figures. Some cases compare with numbers worked out by hand;
 * others compare two answers that must be equal, such as ranges against sets, or threads against a
 * lone call. The later cases go through answer_both, which holds the record form and the column
 * form of a profile to the same result.
 */
#include <catch2/catch.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace quarn_test;
using quarn_profile::GroupBy;
using quarn_profile::MetadataFilter;
using quarn_profile::Query;
using quarn_profile::query;
using quarn_profile::QueryReport;
using quarn_profile::SortBy;

// Serves as clock rate, row limit, sample limit and instant, so that the largest value is tried in
// each of these places.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// The one number sets the index, the phase, the operation name and the block value, so a check on
// any of them tells which sample was returned. The epoch stays at its default, which is why a
// later case expects the row name "phase 0/0".
ProfileStep block_step(std::uint32_t phase, ProfileStepKind kind, std::string kernel) {
  return ProfileStep{.local_index = phase,
                     .phase = phase,
                     .operation = "operation " + std::to_string(phase),
                     .kind = kind,
                     .kernel = std::move(kernel),
                     .metadata = {{"block", std::to_string(phase)}}};
}

// The first sample runs through the counter's wrap: 5 - 4294967291 is 10 modulo 2^32. The second
// starts 10 cycles after the first and lasts 10, so the span is 20 cycles, which at 1.5 GHz is 20
// / 1.5e9 s, or about 1.33e-5 ms.
ProfileReport wrap_report() {
  return one_tile(9,
                  {timed(4294967291U, 5, block_step(0, ProfileStepKind::Exchange, "")),
                   timed(5, 15, block_step(1, ProfileStepKind::Compute, "add"))},
                  1'500'000'000);
}

// Both tiles run the same phase, for 20 and 30 cycles. Their counters start at 100 and 200, but
// offsets are taken per tile, so both samples begin at offset 0 and the span is 30, not 130.
ProfileReport parallel_report(std::uint64_t clock_hz = 1'000'000'000) {
  ProfileReport report{.clock_hz = clock_hz};
  report.tiles.push_back(
      {.physical_tile = 2,
       .samples = {timed(100, 120, block_step(0, ProfileStepKind::Compute, "add"))}});
  report.tiles.push_back(
      {.physical_tile = 3,
       .samples = {timed(200, 230, block_step(0, ProfileStepKind::Compute, "add"))}});
  return report;
}

TEST_CASE("empty profiles give zero totals and copy what they must") {
  // Three tiles without samples still count as tiles, which separates this case from a profile
  // with no tiles at all.
  ProfileReport empty_tiles{.clock_hz = 5};
  empty_tiles.tiles.resize(3);
  struct Case {
    const char* what;
    ProfileReport report;
    std::uint64_t tiles;
  };
  const Case cases[] = {{"no tiles", ProfileReport{.clock_hz = 5}, 0},
                        {"empty tiles", empty_tiles, 3}};
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const QueryReport result =
        query(c.report, Query{.at_offset = 12, .limit = 3, .sample_limit = 5});
    // Comparing the whole report, not single fields, makes the case fail if anything besides these
    // three fields leaves its default value.
    const QueryReport expected{.clock_hz = 5, .tile_count = c.tiles, .at_offset = 12};
    CHECK(result == expected);
  }
}

TEST_CASE(
    "the wrap scenario: an instant and a metadata filter, each alone, leave the second sample") {
  const ProfileReport report = wrap_report();
  const Query both{
      .metadata = {{.name = "block", .value = "1"}}, .at_offset = 12, .sample_limit = 1};
  // The instant 12 lies in the second sample, offsets [10, 20), and past the end of the first, [0,
  // 10).
  const Query instant_only{.at_offset = 12, .sample_limit = 1};
  const Query metadata_only{.metadata = {{.name = "block", .value = "1"}}, .sample_limit = 1};
  for (const Query& q : {both, instant_only, metadata_only}) {
    const QueryReport result = query(report, q);
    CHECK(result.tile_count == 1);
    // The sample count and the span describe the profile before filtering; only the matched count,
    // the groups and the listed samples follow the filters.
    CHECK(result.sample_count == 2);
    CHECK(result.matched_sample_count == 1);
    CHECK(result.profile_span_cycles == 20);
    CHECK(result.profile_span_ms == 1.3333333333333333e-05);
    CHECK(result.at_offset == q.at_offset);
    REQUIRE(result.groups.size() == 1);
    CHECK(result.groups[0].name == "add");
    REQUIRE(result.samples.size() == 1);
    CHECK(result.samples[0].physical_tile == 9);
    CHECK(result.samples[0].phase == 1);
    CHECK(result.samples[0].offset == 10);
    CHECK(result.samples[0].duration == 10);
  }
  CHECK(query(report, Query{.at_offset = 100}).at_offset == 100);  // copied though nothing matches
}

TEST_CASE(
    "the parallel scenario does not depend on the clock rate, and lists its samples longest "
    "first") {
  // A rate of 0 is included because turning cycles into time divides by the rate. The checks below
  // read cycle figures only, which must be the same for each rate.
  for (std::uint64_t clock_hz : std::vector<std::uint64_t>{1'000'000'000, 0, 1, kMax64}) {
    CAPTURE(clock_hz);
    const QueryReport result = query(parallel_report(clock_hz), Query{});
    REQUIRE(result.groups.size() == 1);
    // A phase counts as long as its slowest tile, max(20, 30) = 30, while work adds the tiles up,
    // 20 + 30 = 50. The average number of active tiles is their quotient, 50 / 30.
    CHECK(result.groups[0].phase_cycles == 30);
    CHECK(result.groups[0].work_cycles == 50);
    CHECK(result.groups[0].average_active_tiles == 1.6666666666666667);
    CHECK(result.profile_span_cycles == 30);
    CHECK(result.samples.empty());
  }
  const QueryReport two = query(parallel_report(), Query{.sample_limit = 2});
  REQUIRE(two.samples.size() == 2);
  CHECK((two.samples[0].physical_tile == 3 && two.samples[0].duration == 30));
  CHECK((two.samples[1].physical_tile == 2 && two.samples[1].duration == 20));
  CHECK(two.groups == query(parallel_report(), Query{}).groups);  // the listing leaves groups alone
}

TEST_CASE("query leaves its arguments unchanged and its result outlives them") {
  // Both arguments live on the heap so that they can be destroyed before the result is read.
  auto report = std::make_unique<ProfileReport>(wrap_report());
  // The metadata filter gives a name without a value, so it accepts any value of "block" and both
  // samples match.
  auto question = std::make_unique<Query>(Query{.group_by = GroupBy::Phase,
                                                .sort_by = SortBy::Name,
                                                .metadata = {{.name = "block"}},
                                                .limit = 5,
                                                .sample_limit = 2});
  const ProfileReport report_before = *report;
  const Query query_before = *question;
  const QueryReport result = query(*report, *question);
  CHECK(*report == report_before);
  CHECK(*question == query_before);
  report.reset();
  question.reset();
  // Under AddressSanitizer a reference into the freed report would fail here.
  REQUIRE(result.samples.size() == 2);
  // Both samples last 10 cycles, so duration does not decide their order; the one with the lower
  // offset is expected first.
  CHECK(result.samples[0].operation == "operation 0");
  CHECK(result.samples[0].metadata.at(0).value == "0");
  CHECK(result.groups.at(0).name == "phase 0/0");
  CHECK(result.groups.at(0).dimensions.at("epoch") == "0");
}

TEST_CASE("extreme values run to an answer") {
  ProfileReport report{.clock_hz = kMax64};
  // The end is one less than the start, which modulo 2^32 is a duration of 2^32 - 1, the longest a
  // sample can have.
  report.tiles.push_back(
      {.physical_tile = 0xFFFFFFFF, .samples = {timed(0xFFFFFFFF, 0xFFFFFFFE), timed(0, 0)}});
  // Tile number 0 occurs twice, once without samples, so the number alone does not identify an
  // entry of the tile list.
  report.tiles.push_back({.physical_tile = 0});
  report.tiles.push_back({.physical_tile = 0, .samples = {timed(5, 5), timed(4, 5)}});
  for (GroupBy group_by :
       {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase, GroupBy::Tile}) {
    const QueryReport result =
        query(report, Query{.group_by = group_by, .limit = kMax64, .sample_limit = kMax64});
    CHECK(result.sample_count == 4);
    CHECK(result.matched_sample_count == 4);
    CHECK(result.samples.size() == 4);
    CHECK(result.samples[0].duration == 0xFFFFFFFF);
    // The last sample starts at offset 2^32 - 1 and lasts 1 cycle, so the span is 2^32, one more
    // than 32 bits can hold. Spans and ends of samples need 64-bit arithmetic.
    CHECK(result.profile_span_cycles ==
          4294967296U);  // (4, 5) lies 2^32 - 1 after its tile's base 5
  }
  const QueryReport at_end = query(report, Query{.at_offset = kMax64, .sample_limit = 1});
  CHECK(at_end.matched_sample_count == 0);
  CHECK(at_end.samples.empty());
}

TEST_CASE("the same query gives the same answer again and from several threads at once") {
  ProfileReport report{.clock_hz = 1'000};
  for (std::uint32_t t = 0; t < 8; ++t) {
    // With eight entries and t % 5, the tile numbers 0, 1 and 2 appear twice each.
    TileProfile tile{.physical_tile = t % 5};
    for (std::uint32_t i = 0; i < 500; ++i) {
      // Starts are 17 cycles apart and durations run from 0 to 28, so some samples overlap the
      // next one. For t = 0 and i = 4 the sample covers 68 to 96, while the next starts at 85.
      tile.samples.push_back(
          timed(i * 17 + t, i * 17 + t + (i * 7 + t) % 29,
                compute(std::string(1, static_cast<char>('a' + i % 7)), i % 11, i % 3)));
    }
    report.tiles.push_back(std::move(tile));
  }
  const Query questions[] = {
      Query{}, Query{.group_by = GroupBy::Phase, .sample_limit = 20},
      Query{.group_by = GroupBy::Tile, .at_offset = 300, .sample_limit = 1000}};
  for (const Query& q : questions) {
    const QueryReport alone = query(report, q);
    CHECK(query(report, q) == alone);
    // The vector has its full size before the first thread starts, so the references to its slots
    // stay valid, and each thread writes to its own slot alone.
    std::vector<QueryReport> results(4);
    std::vector<std::thread> threads;
    for (auto& slot : results) threads.emplace_back([&] { slot = query(report, q); });
    // The threads must be joined before the results are compared: until then the slots may still
    // be written. The checks also stay on the main thread, since Catch2 assertions are not
    // thread-safe by default.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) CHECK(result == alone);
  }
}

// Tile and phase ranges filter exactly as the set of the numbers they cover
// that occur in the profile (an absent number when they cover none).
TEST_CASE("ranges answer what the equivalent set answers") {
  constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  // Holds both ends of the 32-bit range and neighbours on either side of 65536; 3 is left out on
  // purpose, as covered relies on its absence.
  const std::vector<std::uint32_t> present{0,     1,     2,     5,          63,    64,
                                           65535, 65536, 70000, kMax32 - 1, kMax32};
  ProfileReport report{.clock_hz = 1'000};
  for (const std::uint32_t tile : present) {
    TileProfile profile{.physical_tile = tile};
    std::uint32_t start = 0;
    for (const std::uint32_t phase : present) {
      // Durations vary from 3 to 9 with the phase, phase 5 lasting 3 + 5 = 8 cycles, and starts
      // are 20 apart, so the samples of a tile do not overlap.
      profile.samples.push_back(timed(start, start + 3 + phase % 7, compute("k", phase)));
      start += 20;
    }
    report.tiles.push_back(std::move(profile));
  }
  using Ranges = std::vector<quarn_profile::NumberRange>;
  // Works out the expected set by testing each number against each range, with no merging or
  // sorting. A reversed range such as {9, 2} adds nothing, since no number is both at least 9 and
  // at most 2.
  const auto covered = [&](const Ranges& ranges) {
    std::set<std::uint32_t> numbers;
    for (const std::uint32_t number : present) {
      for (const auto& range : ranges) {
        if (range.first <= number && number <= range.last) numbers.insert(number);
      }
    }
    // An empty set in a query means no filter, so passing it on would match the whole profile
    // instead of nothing.
    if (numbers.empty()) numbers.insert(3);  // absent: matches nothing
    return numbers;
  };
  struct Case {
    const char* what;
    Ranges ranges;
  };
  const Case cases[] = {
      {"0 alone", {{0, 0}}},
      {"2^32 - 1 alone", {{kMax32, kMax32}}},
      {"the number before it", {{kMax32 - 1, kMax32 - 1}}},
      {"an absent number", {{3, 3}}},
      {"the whole span", {{0, kMax32}}},
      {"from 100 on", {{100, kMax32}}},
      {"adjacent ranges", {{0, 1}, {2, 2}, {3, 4}}},
      {"overlapping ranges out of order", {{60, 65535}, {2, 64}}},
      {"touching at the phase bitmap's bound", {{65535, 65535}, {65536, 70000}}},
      {"single values in any order, repeated", {{70000, 70000}, {1, 1}, {5, 5}, {1, 1}}},
      {"a reversed range holds nothing", {{9, 2}, {64, 64}}},
      {"only reversed ranges: nothing", {{9, 2}}},
      {"nested ranges", {{0, kMax32}, {5, 63}}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const std::set<std::uint32_t> numbers = covered(c.ranges);
    // Whole reports are compared, so the groups, the totals and the order of the five listed
    // samples must agree, not just the number of matches.
    CHECK(query(report, {.group_by = GroupBy::Tile, .tile_ranges = c.ranges, .sample_limit = 5}) ==
          query(report, {.group_by = GroupBy::Tile, .tiles = numbers, .sample_limit = 5}));
    CHECK(
        query(report, {.group_by = GroupBy::Phase, .phase_ranges = c.ranges, .sample_limit = 5}) ==
        query(report, {.group_by = GroupBy::Phase, .phases = numbers, .sample_limit = 5}));
  }
  SECTION("a set and ranges together: numbers in both") {
    // The range keeps 5 of the tiles {0, 5, 70000} and 64 of the phases {0, 64, 2^32 - 1}.
    const Ranges ranges{{1, 65536}};
    CHECK(query(report, {.group_by = GroupBy::Phase,
                         .tiles = {0, 5, 70000},
                         .tile_ranges = ranges,
                         .phases = {0, 64, kMax32},
                         .phase_ranges = ranges}) ==
          query(report, {.group_by = GroupBy::Phase, .tiles = {5}, .phases = {64}}));
  }
}

}  // namespace

namespace {

// Answers on both entries, which must agree bit for bit.
QueryReport answer_both(const ProfileReport& report, const Query& question) {
  QueryReport on_records = query(report, question);
  // A mismatch ends the test case here, so checks made on the returned answer hold for the column
  // form as well.
  REQUIRE(query(quarn_package::to_columns(report), question) == on_records);
  return on_records;
}

// The entries are a list, not a map: a name may occur twice and the order is kept, which the
// first-entry rule for grouping depends on.
ProfileStep tagged(std::vector<quarn_package::ProfileMetadata> metadata) {
  ProfileStep step = compute("k");
  step.metadata = std::move(metadata);
  return step;
}

}  // namespace

// The window is half open. A sample with a duration matches when it ends after `from` and starts
// before `to`; one of duration 0 matches when `from` <= offset < `to`. A missing `to` is not the
// same as the span's end: with `to` = 30 the sample at offset 30 would be left out.
TEST_CASE("a window admits the samples that overlap it, and those of duration 0 inside it") {
  // Offsets: [0, 10), 10 (duration 0), [20, 25), 30 (duration 0).
  const ProfileReport report =
      one_tile(1, {timed(100, 110), timed(110, 110), timed(120, 125), timed(130, 130)});
  struct Case {
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> to;
    std::uint64_t matched;
  };
  const Case cases[] = {
      {10, 20, 1},                      // the end at `from` is outside, `to` is outside
      {9, 21, 3},                       // one cycle wider on each side
      {25, std::nullopt, 1},            // to the end: the sample ending at 25 is out
      {std::nullopt, 10, 1},            // from 0: the duration 0 at 10 is out
      {std::nullopt, std::nullopt, 4},  // no window
      {20, 20, 0},                      // empty
      {21, 20, 0},                      // the wrong way round
  };
  for (const Case& c : cases) {
    INFO("from " << c.from.value_or(0) << " to " << c.to.value_or(kMax64));
    const QueryReport answer = answer_both(report, Query{.window_from = c.from, .window_to = c.to});
    CHECK(answer.matched_sample_count == c.matched);
    // The bounds come back as asked, missing or reversed ones included, and the span still covers
    // the whole profile.
    CHECK(answer.window_from == c.from);
    CHECK(answer.window_to == c.to);
    CHECK(answer.profile_span_cycles == 30);
  }
}

TEST_CASE("a clipped window counts only the part of each sample inside it") {
  // The tile's counter wraps: offsets [0, 10) and [10, 110), and 50 of duration 0.
  const ProfileReport report =
      one_tile(4, {timed(4294967291U, 5, compute("k", 0)), timed(5, 105, compute("k", 1)),
                   timed(45, 45, compute("k", 2))});
  // The window [3, 60) cuts [0, 10) to 7 cycles and [10, 110) to 50. The sample of duration 0 at
  // offset 50 still counts, though it adds no work.
  const QueryReport clipped = answer_both(
      report, Query{.sample_limit = 5, .window_from = 3, .window_to = 60, .clip = true});
  REQUIRE(clipped.groups.size() == 1);
  const quarn_profile::GroupSummary& row = clipped.groups.front();
  CHECK(row.sample_count == 3);
  CHECK(row.work_cycles == 7 + 50);  // [3, 10) and [10, 60), larger than the window on both sides
  CHECK(row.maximum_cycles == 50);
  // The three samples belong to different phases, so their longest clipped times add up: 7 + 50 +
  // 0.
  CHECK(row.phase_cycles == 57);
  CHECK(row.first_offset == 3);
  CHECK(row.last_offset == 60);
  CHECK(clipped.profile_span_cycles == 110);  // the totals keep whole samples
  REQUIRE(clipped.samples.size() == 3);
  // Listed samples carry their clipped offset and duration.
  CHECK(clipped.samples[0].offset == 10);
  CHECK(clipped.samples[0].duration == 50);
  CHECK(clipped.samples[1].offset == 3);
  CHECK(clipped.samples[1].duration == 7);
  CHECK(clipped.samples[2].offset == 50);
  CHECK(clipped.samples[2].duration == 0);
  // Without the clip the same samples count whole.
  const QueryReport whole = answer_both(report, Query{.window_from = 3, .window_to = 60});
  // Whole durations: 10 + 100 + 0.
  CHECK(whole.groups.front().work_cycles == 110);
}

TEST_CASE("grouping by a metadata name takes the first entry of that name") {
  const ProfileReport report =
      one_tile(1, {timed(0, 10, tagged({{"row", "1"}, {"block", "a"}, {"block", "b"}})),
                   timed(10, 15, tagged({{"block", ""}})), timed(15, 18, tagged({{"row", "2"}})),
                   timed(18, 20, tagged({})), timed(20, 24, tagged({{"block", "a"}}))});
  const QueryReport answer = answer_both(
      report,
      Query{.group_by = GroupBy::Metadata, .sort_by = SortBy::Name, .group_metadata = "block"});
  REQUIRE(answer.groups.size() == 3);
  CHECK(answer.groups[0].name == "");
  CHECK(answer.groups[0].dimensions == std::map<std::string, std::string>{{"block", ""}});
  CHECK(answer.groups[1].name == "(no block)");
  // The row for samples without the name has no dimension, which sets it apart from a sample whose
  // value happens to be the text "(no block)".
  CHECK(answer.groups[1].dimensions.empty());
  CHECK(answer.groups[1].sample_count == 2);
  CHECK(answer.groups[2].name == "a");
  CHECK(answer.groups[2].dimensions == std::map<std::string, std::string>{{"block", "a"}});
  // The first sample (10 cycles) and the last (4). The first also has a second "block" entry, b,
  // which neither moves it nor opens a row of its own.
  CHECK(answer.groups[2].work_cycles == 14);
  CHECK(quarn_profile::group_key(GroupBy::Metadata, 1, report.tiles[0].samples[0], "block") ==
        quarn_profile::GroupKey{.name = "a", .dimensions = {{"block", "a"}}});
}

TEST_CASE("asked percentiles and the histogram of a group's durations") {
  // Durations 1 to 10 under "k", one of 0 under "z", one of 2^32 - 1 under "w".
  std::vector<quarn_package::CycleSample> samples;
  std::uint32_t at = 0;
  for (std::uint32_t cycles = 1; cycles <= 10; ++cycles, at += 16) {
    samples.push_back(timed(at, at + cycles, compute("k")));
  }
  samples.push_back(timed(at, at, compute("z")));
  // This end lies one before the start, so the duration wraps to 2^32 - 1.
  samples.push_back(timed(at, at - 1, compute("w")));
  const ProfileReport report = one_tile(1, std::move(samples));
  const QueryReport answer = answer_both(report, Query{.sort_by = SortBy::Name,
                                                       .percentiles = {100'000, 1, 99'900, 50'000},
                                                       .histogram = true});
  REQUIRE(answer.groups.size() == 3);
  using quarn_profile::HistogramBucket;
  using quarn_profile::PercentileCycles;
  const quarn_profile::GroupSummary& k = answer.groups[0];
  // Results keep the order in which they were asked, not sorted. 100'000 stands for the largest
  // duration; 99'900 falls just short of it and gives 9, as the rank is not rounded up to 10.
  CHECK(k.percentiles ==
        std::vector<PercentileCycles>{{100'000, 10}, {1, 1}, {99'900, 9}, {50'000, 5}});
  CHECK(k.p50_cycles == 5);
  // Each bucket is named by its lower bound, a power of two, and reaches up to the next one: 4
  // holds the durations 4 to 7, and 8 holds 8, 9 and 10. Empty buckets are left out, and duration
  // 0 has a bucket of its own.
  CHECK(k.histogram == std::vector<HistogramBucket>{{1, 1}, {2, 2}, {4, 4}, {8, 3}});
  const quarn_profile::GroupSummary& w = answer.groups[1];  // a single sample
  CHECK(w.percentiles == std::vector<PercentileCycles>{{100'000, 4294967295U},
                                                       {1, 4294967295U},
                                                       {99'900, 4294967295U},
                                                       {50'000, 4294967295U}});
  CHECK(w.histogram == std::vector<HistogramBucket>{{2147483648U, 1}});
  CHECK(answer.groups[2].histogram == std::vector<HistogramBucket>{{0, 1}});
  // Not asked: none.
  CHECK(answer_both(report, Query{}).groups.front().percentiles.empty());
}

TEST_CASE("rows order by any figure, an asked percentile too, and turn round before the limit") {
  // The durations are 30 and 1 for a, 20 for b, 10 and 10 for c. They are chosen so that the
  // median, the mean and the maximum each put the rows in a different order.
  const ProfileReport report = one_tile(
      1, {timed(0, 30, compute("a")), timed(30, 31, compute("a")), timed(31, 51, compute("b")),
          timed(51, 61, compute("c")), timed(61, 71, compute("c"))});
  const auto names = [&](Query question) {
    std::vector<std::string> order;
    // The loop's range is a member of the temporary report, which keeps that report alive until
    // the loop ends.
    for (const auto& row : answer_both(report, question).groups) order.push_back(row.name);
    return order;
  };
  using Names = std::vector<std::string>;
  // Figures sort largest first. The median of a's two samples is the lower one, 1, so a comes last
  // after 20 and 10; its mean of 15.5 places it second in the next check.
  CHECK(names({.sort_by = SortBy::P50}) == Names{"b", "c", "a"});
  CHECK(names({.sort_by = SortBy::Mean}) == Names{"b", "a", "c"});
  CHECK(names({.sort_by = SortBy::First}) == Names{"c", "b", "a"});
  CHECK(names({.sort_by = SortBy::Percentile,
               .percentiles = {100'000},
               .sort_percentile = 100'000}) == Names{"a", "b", "c"});
  // By sample count the rows stand a, c, b, with the tie between a and c settled by name. Reversed
  // they are b, c, a, and the limit then keeps b and c; limiting first would have left c and a.
  CHECK(names({.sort_by = SortBy::Samples, .limit = 2, .reverse = true}) == Names{"b", "c"});
  // Names sort upwards by default, unlike the figures, so reversing gives the descending order.
  CHECK(names({.sort_by = SortBy::Name, .reverse = true}) == Names{"c", "b", "a"});
}
