// Lays the epoch program out on every tile: the tile runs the program's steps
// in order, epoch after epoch, on its own free-running 32-bit counter.
#include "quarn_generate/generate.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "program.hpp"
#include "random.hpp"

namespace quarn_generate {
namespace {

// Below this many samples a profile builds faster than threads start.
constexpr std::uint64_t parallel_threshold = 1U << 20U;
constexpr unsigned max_threads = 8;

// Where a tile's counter stands at its first sample. About one tile in four
// starts close enough below 2^32 to wrap within its first million cycles.
std::uint32_t counter_base(detail::Random& random) {
  const std::uint64_t draw = random.next();
  if ((draw & 3U) == 0) return static_cast<std::uint32_t>(0xffffffffU - ((draw >> 8U) & 0xfffffU));
  return static_cast<std::uint32_t>(draw >> 32U);
}

quarn_package::TileProfile generate_tile(const std::vector<detail::ProgramStep>& program,
                                         const GenerateOptions& options, std::uint32_t tile) {
  detail::Random random(detail::stream_seed(options.seed, std::uint64_t{tile} + 1));
  quarn_package::TileProfile profile{.physical_tile = tile};
  profile.samples.reserve(options.samples_per_tile);

  std::uint32_t counter = counter_base(random);
  std::size_t position = 0;
  std::uint32_t epoch = 0;
  for (std::uint64_t index = 0; index < options.samples_per_tile; ++index) {
    const detail::ProgramStep& planned = program[position];
    quarn_package::CycleSample& sample = profile.samples.emplace_back();
    sample.step = planned.step;
    sample.step.epoch = epoch;
    sample.start_cycle = counter;
    // Unsigned arithmetic wraps the counter past 2^32 just as the hardware's does.
    sample.end_cycle = counter + detail::draw_duration(random, planned.typical_cycles);
    // A short idle gap follows each step; a longer one after an exchange,
    // where tiles wait for each other.
    const bool exchange = planned.step.kind == quarn_package::ProfileStepKind::Exchange;
    counter = sample.end_cycle + static_cast<std::uint32_t>(random.below(exchange ? 256 : 16));

    if (++position == program.size()) {
      position = 0;
      ++epoch;
    }
  }
  return profile;
}

}  // namespace

quarn_package::ProfileReport generate_profile(const GenerateOptions& options) {
  const std::vector<detail::ProgramStep> program = detail::build_program(options.seed);
  quarn_package::ProfileReport report{.clock_hz = options.clock_hz};
  report.tiles.resize(options.tiles);

  // Large profiles spend most of their time touching fresh memory, which
  // several cores do side by side. Every tile draws from its own stream, so
  // the result does not depend on which thread builds which tile.
  const std::uint64_t samples = std::uint64_t{options.tiles} * options.samples_per_tile;
  const unsigned threads = samples < parallel_threshold
                               ? 1U
                               : std::clamp(std::thread::hardware_concurrency(), 1U, max_threads);
  std::atomic<std::uint64_t> next_tile{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto work = [&] {
    try {
      for (std::uint64_t tile = next_tile++; tile < options.tiles; tile = next_tile++) {
        report.tiles[tile] = generate_tile(program, options, static_cast<std::uint32_t>(tile));
      }
    } catch (...) {
      // Stop the others early and hand the first failure (say, bad_alloc) to the caller.
      next_tile = options.tiles;
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::jthread> helpers;
  for (unsigned helper = 1; helper < threads; ++helper) helpers.emplace_back(work);
  work();
  helpers.clear();  // joins
  if (failure) std::rethrow_exception(failure);
  return report;
}

void generate_tiles(const GenerateOptions& options,
                    const std::function<void(const quarn_package::TileProfile&)>& take) {
  const std::vector<detail::ProgramStep> program = detail::build_program(options.seed);
  const std::uint64_t samples = std::uint64_t{options.tiles} * options.samples_per_tile;
  const unsigned threads = samples < parallel_threshold
                               ? 1U
                               : std::clamp(std::thread::hardware_concurrency(), 1U, max_threads);
  // A window of tiles is built side by side, then handed over in order.
  const std::uint64_t window = std::uint64_t{threads} * 2;
  std::vector<quarn_package::TileProfile> built(window);
  for (std::uint64_t first = 0; first < options.tiles; first += window) {
    const std::uint64_t count = std::min<std::uint64_t>(window, options.tiles - first);
    std::atomic<std::uint64_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const auto work = [&] {
      try {
        for (std::uint64_t slot = next++; slot < count; slot = next++) {
          built[slot] = generate_tile(program, options, static_cast<std::uint32_t>(first + slot));
        }
      } catch (...) {
        next = count;
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (unsigned helper = 1; helper < std::min<std::uint64_t>(threads, count); ++helper) helpers.emplace_back(work);
      work();
    }
    if (failure) std::rethrow_exception(failure);
    for (std::uint64_t slot = 0; slot < count; ++slot) take(built[slot]);
  }
}

}  // namespace quarn_generate
