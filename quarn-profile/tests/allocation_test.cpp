// Heap allocations of the walk: once a sample's group exists, folding in more
// samples of it may only grow storage geometrically, never allocate per
// sample. This binary replaces the global operator new to count calls.
#include <catch2/catch.hpp>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "quarn_profile/query.hpp"

namespace {

std::uint64_t allocations = 0;

void* allocate(std::size_t size) {
  ++allocations;
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* pointer) noexcept {
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  std::free(pointer);
}

// Under AddressSanitizer, a few objects of the runtime are still allocated by
// the sanitizer's own operator new and released through the one above; the
// pairing is sound (both end in malloc and free), so that check is turned off.
extern "C" const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0";
}

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;
using quarn_profile::GroupBy;
using quarn_profile::Query;

// Texts longer than any inline string buffer, so that copying one allocates.
const std::vector<std::string> kKernels = {"a_kernel_with_a_long_name_0",
                                           "a_kernel_with_a_long_name_1",
                                           "a_kernel_with_a_long_name_2", ""};
const std::vector<std::string> kOperations = {"an_operation_with_a_long_name_0",
                                              "an_operation_with_a_long_name_1",
                                              "an_operation_with_a_long_name_2"};

// Two tiles (one of them listed twice) whose samples cycle through a few
// kernels, operations, kinds and (phase, epoch) pairs: every group and every
// pair of the report appears within the first 24 samples of each tile.
ProfileReport report_of(std::uint64_t samples_per_tile) {
  ProfileReport report{.clock_hz = 1'000'000'000};
  for (const std::uint32_t tile : {4U, 9U, 4U}) {
    auto& samples = report.tiles.emplace_back().samples;
    report.tiles.back().physical_tile = tile;
    std::uint32_t counter = 4'294'000'000U + tile;  // wraps on the way
    for (std::uint64_t index = 0; index < samples_per_tile; ++index) {
      CycleSample sample;
      sample.step.phase = static_cast<std::uint32_t>(index % 6);
      sample.step.epoch = static_cast<std::uint32_t>(index % 4 / 2);
      sample.step.kind = index % 2 == 0 ? ProfileStepKind::Compute : ProfileStepKind::Exchange;
      sample.step.kernel = kKernels[index % kKernels.size()];
      sample.step.operation = kOperations[index % kOperations.size()];
      sample.step.metadata = {
          {.name = "a_metadata_name_that_is_long", .value = std::to_string(index % 2)}};
      sample.start_cycle = counter;
      sample.end_cycle = counter + 10 + static_cast<std::uint32_t>(index * 7919 % 1000);
      counter = sample.end_cycle + 3;
      samples.push_back(std::move(sample));
    }
  }
  return report;
}

std::uint64_t allocations_of_query(const ProfileReport& report, const Query& question) {
  const std::uint64_t before = allocations;
  const quarn_profile::QueryReport answer = quarn_profile::query(report, question);
  const std::uint64_t used = allocations - before;
  REQUIRE(answer.matched_sample_count > 0);
  return used;
}

TEST_CASE("samples of existing groups allocate nothing per sample") {
  const GroupBy group_by =
      GENERATE(GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase, GroupBy::Tile);
  struct Variant {
    const char* name;
    Query question;
  };
  const Variant variant =
      GENERATE(Variant{"no filter, no listing", {}}, Variant{"a listing of 5", {.sample_limit = 5}},
               Variant{"a metadata filter",
                       {.metadata = {{.name = "a_metadata_name_that_is_long", .value = "1"}}}});
  Query question = variant.question;
  question.group_by = group_by;
  CAPTURE(static_cast<int>(group_by), variant.name);

  // 3 tile entries x 4,000 samples more, all of them in groups and (phase,
  // epoch) pairs that the smaller report already has.
  const ProfileReport smaller = report_of(1'000);
  const ProfileReport larger = report_of(5'000);
  const std::uint64_t added_samples = 3 * 4'000;
  const std::uint64_t baseline = allocations_of_query(smaller, question);
  const std::uint64_t grown = allocations_of_query(larger, question);
  CAPTURE(baseline, grown);
  // Geometric growth of a few lists per group costs a handful of allocations
  // per doubling; one allocation per sample would cost thousands.
  CHECK(grown >= baseline);
  CHECK(grown - baseline <= added_samples / 100);
}

TEST_CASE("the allocation counter sees allocations the engine makes") {
  // Guards the test above against a counter that counts nothing: a listing
  // copies the long texts of every listed sample.
  const ProfileReport report = report_of(100);
  const std::uint64_t without = allocations_of_query(report, Query{});
  const std::uint64_t with_listing = allocations_of_query(report, Query{.sample_limit = 50});
  CHECK(with_listing >= without + 50 * 3);
}

}  // namespace
