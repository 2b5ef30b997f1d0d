// The profiles the benchmarks query, built once per size by the profile
// generator in the shape named by the environment variable QUARN_BENCH_SHAPE
// (short, realistic or adversarial; short when unset), and the floor: the
// bare scan that every query must at least do.
//
//   const quarn_package::ProfileReport& report = quarn_bench::profile(10'000'000);
//   std::uint64_t checksum = quarn_bench::floor_scan(report);
#pragma once

#include <cstdint>
#include <string>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"

namespace quarn_bench {

// Returns the name of the shape of this run's profiles. Exits with a message
// naming the shapes when QUARN_BENCH_SHAPE names none of them.
const std::string& shape_name();

// Returns the generated profile of about `samples` samples: the whole samples
// per tile that fit (the shape sets the tile count), building it on first use
// and keeping it for the rest of the run.
const quarn_package::ProfileReport& profile(std::uint64_t samples);

// Returns profile(samples) as columns, converted on first use and kept.
const quarn_package::ProfileColumns& profile_columns(std::uint64_t samples);

// Returns the number of samples of profile(samples).
std::uint64_t sample_count(std::uint64_t samples);

// Walks every sample of the report and places it on its tile's timeline: reads
// its counters and computes its offset and duration. Returns a checksum.
std::uint64_t floor_scan(const quarn_package::ProfileReport& report);

// Values that occur in a profile, so that filters select a known share of it.
struct ProfileFacts {
  std::string kernel;             // a kernel that some compute steps run
  std::string metadata_name;      // the name of a metadata entry of some step
  std::string metadata_value;     // the value that entry carries
  std::uint64_t span_cycles = 0;  // the longest tile timeline
};

// Returns the facts of the profile of `samples` samples, found once per size.
const ProfileFacts& profile_facts(std::uint64_t samples);

}  // namespace quarn_bench
