// Small builders shared by the engine's unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_test {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;

// A sample with the given counter readings and step.
inline CycleSample timed(std::uint32_t start, std::uint32_t end, ProfileStep step = {}) {
  return CycleSample{.step = std::move(step), .start_cycle = start, .end_cycle = end};
}

// A compute step of the given kernel, phase and epoch.
inline ProfileStep compute(std::string kernel, std::uint32_t phase = 0, std::uint32_t epoch = 0) {
  return ProfileStep{.phase = phase,
                     .epoch = epoch,
                     .operation = "op",
                     .kind = ProfileStepKind::Compute,
                     .kernel = std::move(kernel)};
}

// A report with one tile holding the samples.
inline ProfileReport one_tile(std::uint32_t physical_tile, std::vector<CycleSample> samples,
                              std::uint64_t clock_hz = 1'000'000'000) {
  ProfileReport report{.clock_hz = clock_hz};
  report.tiles.push_back({.physical_tile = physical_tile, .samples = std::move(samples)});
  return report;
}

}  // namespace quarn_test
