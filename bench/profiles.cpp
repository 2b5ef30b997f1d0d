/*
 * Builds the generated profiles that the benchmarks query and caches each one, its column form and
 * its facts in maps keyed by the requested sample count. The shape is read from the environment
 * once and sets both the generated data and the tile count, so profile and sample_count round a
 * request the same way. Columns and facts are derived from the cached records, so asking for
 * either builds the records first if needed. The returned references last for the run, since
 * entries are not erased and std::map does not move them. The maps have no lock, so calls must not
 * overlap across threads.
 */
#include "profiles.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "quarn_generate/generate.hpp"
#include "run_query.hpp"

namespace quarn_bench {

namespace {

constexpr std::uint64_t kSeed = 7;

// Tiles of the generated profiles: 1,000 for the generator's own shape, as
// before the shapes; 1,200 for the others, the tile count of the profiles
// they stand for.
std::uint32_t tile_count() {
  return shape_name() == "short" ? 1000 : 1200;
}

}  // namespace

const std::string& shape_name() {
  static const std::string name = [] {
    const char* value = std::getenv("QUARN_BENCH_SHAPE");
    // A variable that is set but empty counts as unset.
    std::string chosen = value == nullptr || *value == '\0' ? "short" : value;
    if (!quarn_generate::named_shape(chosen)) {
      std::fprintf(stderr,
                   "quarn-bench: QUARN_BENCH_SHAPE: '%s' is not a shape; the shapes are short, "
                   "realistic and adversarial\n",
                   chosen.c_str());
      std::exit(2);
    }
    benchmark::AddCustomContext("shape", chosen);
    return chosen;
  }();
  return name;
}

const quarn_package::ProfileReport& profile(std::uint64_t samples) {
  // Built on first use and never released: the run ends with the process.
  static std::map<std::uint64_t, std::unique_ptr<quarn_package::ProfileReport>> built;
  // A new size inserts a null pointer here, which the test below takes as not built yet.
  auto& slot = built[samples];
  if (!slot) {
    slot = std::make_unique<quarn_package::ProfileReport>(
        quarn_generate::generate_profile({.tiles = tile_count(),
                                          .samples_per_tile = samples / tile_count(),
                                          .seed = kSeed,
                                          .shape = *quarn_generate::named_shape(shape_name())}));
  }
  return *slot;
}

namespace {

// Names the shape in the run's context before the first benchmark runs.
const bool kShapeInContext = !shape_name().empty();

}  // namespace

const quarn_package::ProfileColumns& profile_columns(std::uint64_t samples) {
  static std::map<std::uint64_t, std::unique_ptr<quarn_package::ProfileColumns>> built;
  auto& slot = built[samples];
  if (!slot) {
    slot = std::make_unique<quarn_package::ProfileColumns>(
        quarn_package::to_columns(profile(samples)));
  }
  return *slot;
}

std::uint64_t sample_count(std::uint64_t samples) {
  // The division drops the remainder: with 1,200 tiles, 1,000,000 gives 833 per tile and so
  // 999,600. A request below the tile count gives 0.
  return samples / tile_count() * tile_count();
}

std::uint64_t floor_scan(const quarn_package::ProfileReport& report) {
  std::uint64_t longest_end = 0;
  std::uint64_t total_duration = 0;
  for (const quarn_package::TileProfile& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t base = tile.samples.front().start_cycle;
    for (const quarn_package::CycleSample& sample : tile.samples) {
      // The subtraction wraps modulo 2^32, so a counter that overflows once still gives the right
      // offset: base 0xFFFFFFF0 and start 0x10 give 32.
      const std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - base);
      const std::uint32_t duration = sample.end_cycle - sample.start_cycle;
      longest_end = std::max(longest_end, offset + duration);
      total_duration += duration;
    }
  }
  // Both results feed the checksum, so the compiler cannot drop either computation while the
  // caller uses it.
  return longest_end ^ total_duration;
}

const ProfileFacts& profile_facts(std::uint64_t samples) {
  static std::map<std::uint64_t, ProfileFacts> found;
  if (const auto known = found.find(samples); known != found.end()) return known->second;
  const quarn_package::ProfileReport& report = profile(samples);
  ProfileFacts facts;
  // The kernel of the first compute step that has one, and the first metadata
  // entry of the report.
  for (const quarn_package::TileProfile& tile : report.tiles) {
    for (const quarn_package::CycleSample& sample : tile.samples) {
      const quarn_package::ProfileStep& step = sample.step;
      // A compute step without a kernel leaves the field empty, so the search goes on to the next
      // one.
      if (facts.kernel.empty() && step.kind == quarn_package::ProfileStepKind::Compute) {
        facts.kernel = step.kernel;
      }
      if (facts.metadata_name.empty() && !step.metadata.empty()) {
        facts.metadata_name = step.metadata.front().name;
        facts.metadata_value = step.metadata.front().value;
      }
    }
    if (tile.samples.empty()) continue;
    const std::uint32_t base = tile.samples.front().start_cycle;
    for (const quarn_package::CycleSample& sample : tile.samples) {
      const std::uint64_t end =
          std::uint64_t{static_cast<std::uint32_t>(sample.start_cycle - base)} +
          (sample.end_cycle - sample.start_cycle);
      facts.span_cycles = std::max(facts.span_cycles, end);
    }
  }
  return found.emplace(samples, std::move(facts)).first->second;
}

}  // namespace quarn_bench
