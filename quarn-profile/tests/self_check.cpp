// The self-check: the engine's two reference scenarios, handed to Catch2 by
// name. Each builds a small report in memory, runs one query and compares
// fields of the result with the values the engine's rules give.
#include <catch2/catch.hpp>
#include <cstdint>
#include <string>

#include "quarn_profile/query.hpp"

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;

// Builds one sample whose operation text, metadata "block" value and local
// index all derive from its phase.
CycleSample sample(std::uint32_t phase, ProfileStepKind kind, std::string kernel,
                   std::uint32_t start, std::uint32_t end) {
  return CycleSample{
      .step = {.local_index = phase,
               .phase = phase,
               .epoch = 0,
               .operation = "operation " + std::to_string(phase),
               .kind = kind,
               .kernel = std::move(kernel),
               .metadata = {{.name = "block", .value = std::to_string(phase)}}},
      .start_cycle = start,
      .end_cycle = end,
  };
}

// Tile 9's counter wraps during its first sample; an instant and a metadata
// filter leave only its second sample.
void filters_by_normalized_time_and_metadata_across_counter_wrap() {
  ProfileReport report{.clock_hz = 1'500'000'000};
  report.tiles.push_back({.physical_tile = 9,
                          .samples = {sample(0, ProfileStepKind::Exchange, "", 4294967291U, 5),
                                      sample(1, ProfileStepKind::Compute, "add", 5, 15)}});
  quarn_profile::Query query;
  query.at_offset = 12;
  query.metadata = {{.name = "block", .value = "1"}};
  query.sample_limit = 1;

  const quarn_profile::QueryReport result = quarn_profile::query(report, query);

  REQUIRE(result.matched_sample_count == 1);
  REQUIRE(result.samples.at(0).phase == 1);
  REQUIRE(result.samples.at(0).offset == 10);
}

// Two tiles run kernel "add" side by side in one phase, each on its own
// timeline.
void groups_parallel_samples_by_kernel() {
  ProfileReport report{.clock_hz = 1'000'000'000};
  report.tiles.push_back(
      {.physical_tile = 2, .samples = {sample(0, ProfileStepKind::Compute, "add", 100, 120)}});
  report.tiles.push_back(
      {.physical_tile = 3, .samples = {sample(0, ProfileStepKind::Compute, "add", 200, 230)}});

  const quarn_profile::QueryReport result = quarn_profile::query(report, quarn_profile::Query{});

  REQUIRE(result.groups.size() == 1);
  REQUIRE(result.groups.at(0).phase_cycles == 30);
  REQUIRE(result.groups.at(0).work_cycles == 50);
  REQUIRE(result.groups.at(0).average_active_tiles == 1.6666666666666667);
  REQUIRE(result.profile_span_cycles == 30);
}

}  // namespace

TEST_CASE("tests::filters_by_normalized_time_and_metadata_across_counter_wrap") {
  filters_by_normalized_time_and_metadata_across_counter_wrap();
}

TEST_CASE("tests::groups_parallel_samples_by_kernel") {
  groups_parallel_samples_by_kernel();
}
