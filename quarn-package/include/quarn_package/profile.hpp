// File: quarn_package/profile.hpp
//
// The records of a cycle profile: for every tile of the processor, the timed
// steps (samples) that the tile ran, read off the tile's own wrapping 32-bit
// cycle counter. Plain aggregates, built field by field:
//
//   quarn_package::ProfileReport report{.clock_hz = 1'000'000'000};
//   report.tiles.push_back({.physical_tile = 2, .samples = {
//       {.step = {.phase = 0, .kernel = "add"}, .start_cycle = 100, .end_cycle = 120}}});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn_package/step_kind.hpp"

namespace quarn_package {

// One name/value pair attached to a step; names need not be unique in a step.
struct ProfileMetadata {
  std::string name;   // matched exactly by metadata filters
  std::string value;  // may be empty

  bool operator==(const ProfileMetadata&) const = default;
};

// What a sample executed.
struct ProfileStep {
  std::uint32_t local_index = 0;  // the producer's own index; never read by queries
  std::uint32_t phase = 0;        // phase number; (phase, epoch) is one phase occurrence
  std::uint32_t epoch = 0;        // epoch number
  std::string operation;          // name of the operation the step executes
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel;                     // kernel that ran; may be empty
  std::vector<ProfileMetadata> metadata;  // in the producer's order

  bool operator==(const ProfileStep&) const = default;
};

// One timed step on one tile, with the tile's raw counter readings.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;  // counter reading when the step started
  std::uint32_t end_cycle = 0;    // counter reading when it ended; may have wrapped past 2^32

  bool operator==(const CycleSample&) const = default;
};

// The samples of one tile, in the order in which they are read. The first
// sample is the origin of the tile's timeline.
struct TileProfile {
  std::uint32_t physical_tile = 0;  // the tile's identity in filters, groups and output
  std::vector<CycleSample> samples;

  bool operator==(const TileProfile&) const = default;
};

// One profile. Any value is valid: no tiles, empty tiles, empty texts and a
// clock rate of 0 (which makes every millisecond figure 0.0) are all allowed.
struct ProfileReport {
  std::uint64_t clock_hz = 0;  // tile clock rate in cycles per second
  std::vector<TileProfile> tiles;

  bool operator==(const ProfileReport&) const = default;
};

}  // namespace quarn_package
