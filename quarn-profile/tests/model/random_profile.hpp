// File: model/random_profile.hpp
//
// Builds small, adversarial reports and queries from a source of choices: a
// seeded generator for the property tests, or the fuzzer's input bytes. Values
// come from tiny pools so that ties, repeated tile numbers and shared group
// names are common, and counter readings cluster around the 32-bit wrap.
//
//   quarn_model::SeededSource source(42);
//   quarn_package::ProfileReport report = quarn_model::random_report(source);
//   quarn_profile::Query question = quarn_model::random_query(source);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_model {

// Draws choices from a seeded 64-bit Mersenne Twister.
class SeededSource {
 public:
  explicit SeededSource(std::uint64_t seed) : engine_(seed) {}

  // Returns a value in [0, bound); 0 when bound is 0.
  std::uint64_t below(std::uint64_t bound) {
    if (bound == 0) return 0;
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(engine_);
  }

 private:
  std::mt19937_64 engine_;
};

// Draws choices from a byte string, little by little: a choice among fewer
// than 256 values costs one byte. Once the bytes run out every choice is 0,
// which the builders below read as "stop" or "the plainest value".
class ByteSource {
 public:
  explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Returns a value in [0, bound); 0 when bound is 0 or the bytes are used up.
  std::uint64_t below(std::uint64_t bound) {
    if (bound <= 1) return 0;
    std::uint64_t value = 0;
    for (std::uint64_t range = bound - 1; range != 0; range >>= 8) {
      if (position_ == bytes_.size()) break;
      value = (value << 8) | bytes_[position_++];
    }
    return value % bound;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

namespace detail {

template <class Source, class T, std::size_t N>
const T& pick(Source& source, const std::array<T, N>& pool) {
  return pool[source.below(N)];
}

template <class Source>
bool chance(Source& source, std::uint64_t one_in) {
  return source.below(one_in) == 1 % one_in;
}

inline constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Physical tile numbers: few, so that tiles repeat and tile filters hit.
inline constexpr std::array<std::uint32_t, 5> kTiles{0, 1, 2, 3, kMax32};
inline constexpr std::array<std::uint32_t, 5> kPhases{0, 1, 2, 12, kMax32};
inline constexpr std::array<std::uint32_t, 3> kEpochs{0, 1, 3};
// Texts with bytes above 0x7f and with a NUL check that names order as
// unsigned bytes and that no text is cut at a NUL.
inline const std::array<std::string, 7> kKernels{"",    "add",  "Add",     "(no kernel)",
                                                 "mul", "add ", "\xc3\xa9"};
inline const std::array<std::string, 7> kOperations{
    "", "op", "operation 1", "Op", "op2\xc3\xa9", "xop", std::string("op\0", 3)};
inline const std::array<std::string, 8> kOperationNeedles{
    "", "op", "p", "operation", "O", "zz", std::string("p\0", 2), "\xa9"};
inline const std::array<std::string, 4> kMetadataNames{"block", "row", "", "Block"};
inline const std::array<std::string, 3> kMetadataValues{"", "0", "1"};

// Up to three ranges in any order, overlapping, touching, reversed (empty) or
// covering the whole span, their bounds mostly next to the pool's numbers.
template <class Source, std::size_t N>
std::vector<quarn_profile::NumberRange> random_ranges(Source& source,
                                                      const std::array<std::uint32_t, N>& pool) {
  const auto bound = [&]() -> std::uint32_t {
    const std::uint32_t near = pick(source, pool);
    switch (source.below(4)) {
      case 0:
        return near == 0 ? 0 : near - 1;
      case 1:
        return near == kMax32 ? kMax32 : near + 1;
      case 2:
        return static_cast<std::uint32_t>(source.below(std::uint64_t{1} << 32));
      default:
        return near;
    }
  };
  std::vector<quarn_profile::NumberRange> ranges;
  for (std::uint64_t count = source.below(3) + 1; count > 0; --count) {
    quarn_profile::NumberRange range{.first = bound(), .last = bound()};
    // Mostly in order; now and then reversed, which holds no number.
    if (range.first > range.last && source.below(5) != 0) std::swap(range.first, range.last);
    if (source.below(8) == 0) range = {.first = 0, .last = kMax32};
    ranges.push_back(range);
  }
  return ranges;
}

template <class Source>
std::uint32_t random_reading(Source& source) {
  switch (source.below(5)) {
    case 0:
      return static_cast<std::uint32_t>(source.below(64));
    case 1:
      return kMax32 - static_cast<std::uint32_t>(source.below(64));  // just below the wrap
    case 2:
      return static_cast<std::uint32_t>(source.below(std::uint64_t{1} << 32));
    case 3:
      return std::uint32_t{1} << 31;
    default:
      return 100;
  }
}

template <class Source>
std::uint32_t random_duration(Source& source) {
  switch (source.below(8)) {
    case 0:
      return 0;
    case 1:
      return kMax32 - static_cast<std::uint32_t>(source.below(3));  // end just below start
    case 2:
      return static_cast<std::uint32_t>(source.below(std::uint64_t{1} << 32));
    default:
      return static_cast<std::uint32_t>(source.below(6) * 10);  // few values: many ties
  }
}

template <class Source>
quarn_package::ProfileStep random_step(Source& source) {
  quarn_package::ProfileStep step{
      .local_index = static_cast<std::uint32_t>(source.below(std::uint64_t{1} << 32)),
      .phase = source.below(3) == 0 ? pick(source, kPhases)
                                    : static_cast<std::uint32_t>(source.below(2)),
      .epoch = pick(source, kEpochs),
      .operation = pick(source, kOperations),
      .kind = source.below(2) == 0 ? quarn_package::ProfileStepKind::Exchange
                                   : quarn_package::ProfileStepKind::Compute,
      .kernel = pick(source, kKernels),
  };
  // Names repeat within one step on purpose.
  for (std::uint64_t entries = source.below(4); entries > 0; --entries) {
    step.metadata.push_back(
        {.name = pick(source, kMetadataNames), .value = pick(source, kMetadataValues)});
  }
  return step;
}

template <class Source>
quarn_package::TileProfile random_tile(Source& source, std::uint64_t max_samples) {
  quarn_package::TileProfile tile{.physical_tile = pick(source, kTiles)};
  std::uint32_t start = random_reading(source);
  for (std::uint64_t count = source.below(max_samples + 1); count > 0; --count) {
    quarn_package::CycleSample sample{.step = random_step(source)};
    sample.start_cycle = start;
    sample.end_cycle = start + random_duration(source);  // wraps modulo 2^32
    tile.samples.push_back(std::move(sample));
    // Mostly forward in small steps (often across the wrap), sometimes behind
    // the tile's first reading or anywhere at all.
    switch (source.below(6)) {
      case 0:
        start = random_reading(source);
        break;
      case 1:
        start -= static_cast<std::uint32_t>(source.below(40));
        break;
      default:
        start += static_cast<std::uint32_t>(source.below(4) * 10);
        break;
    }
  }
  return tile;
}

// Names longer than 16 bytes that share their first and last eight bytes
// and their size, differing only between them (at any byte), mixed with ones
// of 16, 17, 24 and 25 bytes: a group found by a prefix, a suffix and a
// size alone would be the wrong one.
template <class Source>
std::string random_long_name(Source& source) {
  static const std::array<std::string, 6> kHeads{
      "kern::Gemm<",      "kern::Gemm<float,",      "ops::x",
      "0123456789abcdef", "kern::Gemm<float,half,", "kern::Gem"};
  std::string name = pick(source, kHeads);
  for (std::uint64_t bytes = source.below(12); bytes > 0; --bytes) {
    name.push_back(source.below(4) == 0 ? static_cast<char>('a' + source.below(3)) : 'x');
  }
  name.append(source.below(2) == 0 ? ",true>" : ",bool>>");
  return name;
}

}  // namespace detail

// Builds a report in which every tile runs a program of its own: steps drawn
// from a pool of `names` long names (kernels and operations) and a few short
// ones, repeated over epochs, with phases in the tile's own order. Groups
// recur on a tile, between tiles and across programs, as in profiles whose
// kernels differ between ranges of tiles.
template <class Source>
quarn_package::ProfileReport random_long_name_report(Source& source, std::uint64_t tiles,
                                                     std::uint64_t names,
                                                     std::uint64_t samples_per_tile) {
  std::vector<std::string> pool;
  for (std::uint64_t index = 0; index < names; ++index)
    pool.push_back(detail::random_long_name(source));
  pool.push_back("");
  pool.push_back("add");
  pool.push_back("0123456789abcdef");  // 16 bytes: held whole
  quarn_package::ProfileReport report{.clock_hz = 1'000'000'000};
  for (std::uint64_t tile = 0; tile < tiles; ++tile) {
    std::vector<quarn_package::ProfileStep> program(1 + source.below(12));
    for (std::size_t step = 0; step < program.size(); ++step) {
      program[step] = detail::random_step(source);
      program[step].phase = static_cast<std::uint32_t>(source.below(program.size()));
      program[step].kernel = pool[source.below(pool.size())];
      program[step].operation = pool[source.below(pool.size())];
    }
    quarn_package::TileProfile profile{.physical_tile =
                                           static_cast<std::uint32_t>(source.below(tiles + 2))};
    std::uint32_t start = detail::random_reading(source);
    for (std::uint64_t index = 0; index < samples_per_tile; ++index) {
      quarn_package::CycleSample sample{.step = program[index % program.size()]};
      sample.step.epoch = static_cast<std::uint32_t>(index / program.size());
      sample.start_cycle = start;
      sample.end_cycle = start + detail::random_duration(source);
      start = sample.end_cycle + static_cast<std::uint32_t>(source.below(5));
      profile.samples.push_back(std::move(sample));
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

// Builds a report of up to `max_tiles` tiles with up to `max_samples` samples each.
template <class Source>
quarn_package::ProfileReport random_report(Source& source, std::uint64_t max_tiles = 5,
                                           std::uint64_t max_samples = 6) {
  static constexpr std::array<std::uint64_t, 6> kClocks{
      0, 1, 1000, 1'000'000'000, 1'500'000'000, detail::kMax64};
  quarn_package::ProfileReport report{.clock_hz = detail::pick(source, kClocks)};
  for (std::uint64_t count = source.below(max_tiles + 1); count > 0; --count) {
    report.tiles.push_back(detail::random_tile(source, max_samples));
  }
  return report;
}

// Builds a query that sets each field now and then, from the same pools as
// random_report so that filters both hit and miss.
template <class Source>
quarn_profile::Query random_query(Source& source) {
  using detail::chance;
  using detail::pick;
  quarn_profile::Query query{
      .group_by = static_cast<quarn_profile::GroupBy>(source.below(5)),
      .sort_by = static_cast<quarn_profile::SortBy>(source.below(5)),
  };
  if (chance(source, 5)) {
    query.kind =
        source.below(2) == 0 ? quarn_profile::StepKind::Exchange : quarn_profile::StepKind::Compute;
  }
  if (chance(source, 6)) query.kernel = pick(source, detail::kKernels);
  if (chance(source, 6)) query.operation_contains = pick(source, detail::kOperationNeedles);
  if (chance(source, 6)) {
    for (std::uint64_t count = source.below(3) + 1; count > 0; --count) {
      query.tiles.insert(source.below(6) == 0 ? 7U : pick(source, detail::kTiles));
    }
  }
  if (chance(source, 6)) {
    for (std::uint64_t count = source.below(3) + 1; count > 0; --count) {
      query.phases.insert(source.below(6) == 0 ? 5U : pick(source, detail::kPhases));
    }
  }
  if (chance(source, 6)) query.tile_ranges = detail::random_ranges(source, detail::kTiles);
  if (chance(source, 6)) query.phase_ranges = detail::random_ranges(source, detail::kPhases);
  if (chance(source, 5)) {
    for (std::uint64_t count = source.below(2) + 1; count > 0; --count) {
      quarn_profile::MetadataFilter filter{.name = pick(source, detail::kMetadataNames)};
      if (source.below(2) == 0) filter.value = pick(source, detail::kMetadataValues);
      query.metadata.push_back(std::move(filter));
    }
  }
  if (chance(source, 5)) {
    switch (source.below(4)) {
      case 0:
        query.at_offset = detail::kMax64;
        break;
      case 1:
        query.at_offset = detail::kMax32 - source.below(4);
        break;
      default:
        query.at_offset = source.below(80);
        break;
    }
  }
  switch (source.below(6)) {
    case 0:
      query.limit = 0;
      break;
    case 1:
      query.limit = source.below(4) + 1;
      break;
    case 2:
      query.limit = detail::kMax64;
      break;
    default:
      break;  // absent
  }
  switch (source.below(5)) {
    case 0:
      query.sample_limit = source.below(5) + 1;
      break;
    case 1:
      query.sample_limit = detail::kMax64;
      break;
    case 2:
      query.sample_limit = std::uint64_t{1} << 40;
      break;
    default:
      query.sample_limit = 0;
      break;
  }
  // The questions past the first answer: drawn last, so that the draws
  // above stay as they were.
  if (chance(source, 6)) {
    query.group_by = quarn_profile::GroupBy::Metadata;
    query.group_metadata = pick(source, detail::kMetadataNames);
  }
  const auto instant = [&source]() -> std::uint64_t {
    switch (source.below(4)) {
      case 0:
        return detail::kMax32 - source.below(4);
      case 1:
        return detail::kMax64 - source.below(2);
      default:
        return source.below(80);
    }
  };
  if (chance(source, 4)) query.window_from = instant();
  if (chance(source, 4)) query.window_to = instant();
  query.clip = source.below(2) == 1;
  if (chance(source, 4)) {
    static constexpr std::array<std::uint32_t, 8> kPercentiles{1,      50'000, 99'900, 100'000,
                                                               33'333, 95'000, 12'345, 99'999};
    for (std::uint64_t count = source.below(8) + 1; count > 0; --count) {
      query.percentiles.push_back(pick(source, kPercentiles));
    }
  }
  query.histogram = chance(source, 4);
  if (chance(source, 3)) {
    query.sort_by = static_cast<quarn_profile::SortBy>(source.below(15));
    query.sort_percentile = query.percentiles.empty() || source.below(4) == 0
                                ? 50'000
                                : query.percentiles[source.below(query.percentiles.size())];
  }
  query.reverse = chance(source, 5);
  return query;
}

}  // namespace quarn_model
