/*
 * Checks which samples a query accepts. Tables of hand-written cases first settle what
 * matches_query answers for each filter, including empty text, reversed ranges and windows near
 * the 64-bit limit. The last test then takes matches_query as the reference and compares two other
 * forms built from the same query, over many random queries and samples. SampleFilter must give
 * the same answer, while QueryScope may admit too much but must not rule out a match.
 */
#include <catch2/catch.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "quarn_profile/query_scope.hpp"
#include "sample_filter.hpp"
#include "test_support.hpp"

namespace {

using namespace quarn_test;
using quarn_package::ProfileMetadata;
using quarn_profile::matches_query;
using quarn_profile::MetadataFilter;
using quarn_profile::Query;
using quarn_profile::StepKind;

// Takes the fields the filters look at; the epoch is fixed at 5 because no case here filters on
// it.
ProfileStep step_with(std::string kernel, std::string operation, std::uint32_t phase,
                      std::vector<ProfileMetadata> metadata,
                      ProfileStepKind kind = ProfileStepKind::Compute) {
  return ProfileStep{.phase = phase,
                     .epoch = 5,
                     .operation = std::move(operation),
                     .kind = kind,
                     .kernel = std::move(kernel),
                     .metadata = std::move(metadata)};
}

TEST_CASE("kind_of and kind_name follow the step's kind") {
  const CycleSample exchange = timed(0, 1, {.kind = ProfileStepKind::Exchange});
  const CycleSample compute = timed(0, 1, {.kind = ProfileStepKind::Compute});
  CHECK(quarn_profile::kind_of(exchange) == StepKind::Exchange);
  CHECK(quarn_profile::kind_of(compute) == StepKind::Compute);
  CHECK(quarn_profile::kind_name(exchange) == "exchange");
  CHECK(quarn_profile::kind_name(compute) == "compute");
}

TEST_CASE("each filter compares exactly, and the default query matches everything") {
  const CycleSample add = timed(0, 10, step_with("add", "operation 3", 3, {{"block", "1"}}));
  struct Case {
    const char* what;
    Query query;
    CycleSample sample;
    bool expected;
  };
  // All conditions of a query must hold together. An unset kernel or metadata value accepts
  // anything, while one set to empty text demands empty text. Within the phase set or the ranges
  // one hit is enough, but if both are given the phase must satisfy both. Ranges include their two
  // ends, and the reversed range {4, 2} holds nothing, not even 3. A metadata name and value must
  // be found on the same entry, though any entry of that name will do.
  const Case cases[] = {
      {"default", {}, add, true},
      {"default, bare sample", {}, timed(0, 0), true},
      {"kind compute", {.kind = StepKind::Compute}, add, true},
      {"kind exchange", {.kind = StepKind::Exchange}, add, false},
      {"kernel equal", {.kernel = "add"}, add, true},
      {"kernel differs in case", {.kernel = "Add"}, add, false},
      {"kernel with a trailing blank", {.kernel = "add "}, add, false},
      {"kernel prefix", {.kernel = "ad"}, add, false},
      {"empty kernel filter, empty kernel",
       {.kernel = ""},
       timed(0, 1, step_with("", "", 0, {})),
       true},
      {"empty kernel filter, non-empty kernel", {.kernel = ""}, add, false},
      {"(no kernel) is only a group name",
       {.kernel = "(no kernel)"},
       timed(0, 1, step_with("", "", 0, {})),
       false},
      {"operation contains", {.operation_contains = "ation 3"}, add, true},
      {"operation contains the empty text", {.operation_contains = ""}, add, true},
      {"operation case differs", {.operation_contains = "Operation"}, add, false},
      {"operation longer than the text", {.operation_contains = "operation 33"}, add, false},
      {"phase in set", {.phases = {1, 3}}, add, true},
      {"phase not in set", {.phases = {1, 2, 4}}, add, false},
      {"phase large",
       {.phases = {4000000000U}},
       timed(0, 1, step_with("", "", 4000000000U, {})),
       true},
      {"phase large, not in set",
       {.phases = {3, 4000000000U}},
       timed(0, 1, step_with("", "", 70000, {})),
       false},
      {"phase in a range", {.phase_ranges = {{0, 1}, {2, 4}}}, add, true},
      {"phase past the ranges", {.phase_ranges = {{0, 2}, {4, 9}}}, add, false},
      {"phase in a reversed range", {.phase_ranges = {{4, 2}}}, add, false},
      {"phase in the set, not the ranges", {.phases = {3}, .phase_ranges = {{4, 9}}}, add, false},
      {"metadata name only", {.metadata = {{.name = "block"}}}, add, true},
      {"metadata name only, empty value",
       {.metadata = {{.name = "block"}}},
       timed(0, 1, step_with("", "", 0, {{"block", ""}})),
       true},
      {"metadata name and value", {.metadata = {{.name = "block", .value = "1"}}}, add, true},
      {"metadata value differs", {.metadata = {{.name = "block", .value = "2"}}}, add, false},
      {"metadata empty value filter", {.metadata = {{.name = "block", .value = ""}}}, add, false},
      {"metadata name differs in case", {.metadata = {{.name = "Block"}}}, add, false},
      {"metadata second entry of the name",
       {.metadata = {{.name = "block", .value = "1"}}},
       timed(0, 1, step_with("", "", 0, {{"block", "0"}, {"block", "1"}})),
       true},
      {"metadata name and value on different entries",
       {.metadata = {{.name = "block", .value = "1"}}},
       timed(0, 1, step_with("", "", 0, {{"block", "0"}, {"row", "1"}})),
       false},
      {"metadata two filters, both hold",
       {.metadata = {{.name = "block"}, {.name = "row", .value = "1"}}},
       timed(0, 1, step_with("", "", 0, {{"block", "0"}, {"row", "1"}})),
       true},
      {"metadata two filters, one fails",
       {.metadata = {{.name = "block"}, {.name = "row", .value = "2"}}},
       timed(0, 1, step_with("", "", 0, {{"block", "0"}, {"row", "1"}})),
       false},
      {"metadata filter, step without metadata",
       {.metadata = {{.name = "block"}}},
       timed(0, 1),
       false},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    // Tile 7 and offset 0 are arbitrary, as no case in this table restricts tiles or sets an
    // instant.
    CHECK(matches_query(c.query, 7, c.sample, 0, quarn_profile::duration(c.sample)) == c.expected);
  }
}

TEST_CASE("the tile filter tests the physical tile it is given") {
  const Query query{.tiles = {2, 1216}};
  const CycleSample sample = timed(0, 1);
  CHECK(matches_query(query, 2, sample, 0, 1));
  CHECK(matches_query(query, 1216, sample, 0, 1));
  CHECK_FALSE(matches_query(query, 3, sample, 0, 1));
  CHECK(matches_query(Query{}, 3, sample, 0, 1));
  // Both ends of a range belong to it and the ranges need not be sorted: {2, 2} admits just tile
  // 2, and 999 falls right below the other range.
  const Query ranged{.tile_ranges = {{1000, 4294967295U}, {2, 2}}};
  CHECK(matches_query(ranged, 2, sample, 0, 1));
  CHECK(matches_query(ranged, 4294967295U, sample, 0, 1));
  CHECK_FALSE(matches_query(ranged, 999, sample, 0, 1));
}

TEST_CASE("an instant matches the samples whose window [offset, offset + duration) holds it") {
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t at, offset;
    std::uint32_t duration;
    bool expected;
  };
  // The window from 10 with length 10 holds 19 but not 20, and a window of length 0 holds no
  // instant, not even its own offset. For the last three, offset 2^64 - 6 plus 100 would wrap to
  // 94, so a wrapped end would lose the instant 2^64 - 2 that belongs to the window. The saturated
  // end is itself excluded, so 2^64 - 1 does not match.
  const Case cases[] = {
      {10, 10, 10, true},
      {19, 10, 10, true},
      {9, 10, 10, false},
      {20, 10, 10, false},
      {0, 0, 1, true},
      {5, 5, 0, false},
      {0, 0, 0, false},
      // The end saturates at 2^64 - 1 instead of wrapping to a small number.
      {kMax64 - 1, kMax64 - 5, 100, true},
      {kMax64, kMax64 - 5, 100, false},
      {4, kMax64 - 5, 100, false},
  };
  for (const Case& c : cases) {
    CAPTURE(c.at, c.offset, c.duration);
    // Offset and duration are passed in beside the sample, which lets the cases reach offsets that
    // the sample's 32-bit cycle readings cannot express.
    CHECK(matches_query(Query{.at_offset = c.at}, 1, timed(0, c.duration), c.offset, c.duration) ==
          c.expected);
  }
}

// The walk uses a prepared form of the filters; it must answer exactly what
// matches_query answers, for every combination of filters.
TEST_CASE("the prepared filter agrees with matches_query") {
  // The fixed seed gives the same number stream on each run, so a failing round can be reproduced.
  std::mt19937_64 random(20261215);
  // Returns 0 to bound - 1; the bound must not be 0.
  const auto pick = [&](std::uint64_t bound) { return random() % bound; };
  // So few and such similar texts make equal names, substrings and empty values come up often.
  // Metadata draws only from the first three.
  const char* texts[] = {"", "a", "ab", "b", "(no kernel)"};
  // Bounds about the phase bitmap's words and end, and at the ends of the span.
  const std::uint32_t bounds[] = {0,     1,     2,     3,      63,     64,
                                  65535, 65536, 99999, 100000, 100001, 4294967295U};
  // Gives one to three ranges. The ends are drawn independently, so reversed, overlapping and
  // single-number ranges all occur. The 12 in the draws has to follow the length of the bounds
  // table.
  const auto random_ranges = [&] {
    std::vector<quarn_profile::NumberRange> ranges(1 + pick(3));
    for (auto& range : ranges) range = {.first = bounds[pick(12)], .last = bounds[pick(12)]};
    return ranges;
  };
  int matched = 0;
  for (int round = 0; round < 40000; ++round) {
    Query query;
    // Values outside the enumerations too: a caller can cast any int.
    if (pick(3) == 0) query.kind = static_cast<StepKind>(pick(3));
    if (pick(3) == 0) query.kernel = texts[pick(5)];
    if (pick(3) == 0) query.operation_contains = texts[pick(5)];
    if (pick(3) == 0) query.tiles = {static_cast<std::uint32_t>(pick(4))};
    if (pick(3) == 0) {
      // The second phase lies on one of the bounds listed above, so the set is tested there as
      // well as at small numbers.
      query.phases = {static_cast<std::uint32_t>(pick(4)), pick(2) == 0 ? 100000U : 63U};
    }
    if (pick(3) == 0) query.tile_ranges = random_ranges();
    if (pick(3) == 0) query.phase_ranges = random_ranges();
    // Offsets below run to 5 and durations to 3, so windows reach at most instant 7. Instants 0 to
    // 7 thus fall before, inside and after them.
    if (pick(3) == 0) query.at_offset = pick(8);
    for (std::uint64_t n = pick(3); n > 0; --n) {
      MetadataFilter filter{.name = texts[pick(3)]};
      // Half of the metadata filters keep the value unset and so test the name alone.
      if (pick(2) == 0) filter.value = texts[pick(3)];
      query.metadata.push_back(filter);
    }
    // C++ leaves the evaluation order of these arguments open, so which draw feeds which field can
    // differ between compilers.
    ProfileStep step =
        step_with(texts[pick(5)], texts[pick(5)],
                  pick(2) == 0 ? static_cast<std::uint32_t>(pick(4)) : bounds[pick(12)], {},
                  static_cast<ProfileStepKind>(pick(3)));
    for (std::uint64_t n = pick(3); n > 0; --n)
      step.metadata.push_back({texts[pick(3)], texts[pick(3)]});
    const CycleSample sample = timed(0, static_cast<std::uint32_t>(pick(4)), step);
    const auto tile = pick(2) == 0 ? static_cast<std::uint32_t>(pick(4)) : bounds[pick(12)];
    const std::uint64_t offset = pick(6);
    const std::uint32_t duration = quarn_profile::duration(sample);

    const quarn_profile::detail::SampleFilter filter(query);
    const bool expected = matches_query(query, tile, sample, offset, duration);
    matched += expected ? 1 : 0;
    // The prepared filter splits the question: admits_tile looks at the tile alone and matches is
    // not given it. Only the two together equal the reference.
    REQUIRE((filter.admits_tile(tile) && filter.matches(sample, offset, duration)) == expected);
    // When the filter claims to admit every sample, a caller may skip matches, so the tile test
    // alone has to give the full answer.
    if (filter.admits_every_sample()) REQUIRE(filter.admits_tile(tile) == expected);
    // The scope that readers skip parts of a profile by never rules out a
    // match, and restricts only what the query filters.
    const quarn_profile::QueryScope scope(query);
    // The scope is asked only about tile, kernel and operation. It cannot see phases, metadata or
    // instants, so it may admit a sample that the query rejects.
    const bool in_scope = scope.admits_tile(tile) && scope.admits_kernel(sample.step.kernel) &&
                          scope.admits_operation(sample.step.operation);
    // Checked in one direction only: a match outside the scope would be lost to a reader that
    // skips by it, while a needless read costs only time.
    if (expected) REQUIRE(in_scope);
    // For tiles the scope must be exact, unlike the one-way rule above.
    REQUIRE(scope.admits_tile(tile) == filter.admits_tile(tile));
    if (!scope.restricts_tiles()) REQUIRE(scope.admits_tile(tile));
    REQUIRE(scope.restricts_kernel() == query.kernel.has_value());
    REQUIRE(scope.restricts_operation() == query.operation_contains.has_value());
    // The kernel asked for must itself be admitted. Reading the optional is fine here because
    // restricts_kernel was just shown to equal has_value.
    if (scope.restricts_kernel()) REQUIRE(scope.admits_kernel(*query.kernel));
  }
  CHECK(matched > 100);  // the generator reaches both answers
}

}  // namespace
