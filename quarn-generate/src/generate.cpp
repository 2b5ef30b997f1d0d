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
#include "shaped_program.hpp"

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

// The same for the shapes, where one tile in `wrap_one_in` wraps early.
std::uint32_t shaped_counter_base(detail::Random& random, std::uint32_t wrap_one_in) {
  const std::uint64_t draw = random.next();
  if (wrap_one_in != 0 && (draw & 0xffU) % wrap_one_in == 0) {
    return static_cast<std::uint32_t>(0xffffffffU - ((draw >> 8U) & 0xfffffU));
  }
  return static_cast<std::uint32_t>(draw >> 32U);
}

// Places a step on the tile's counter: the sample's readings, then a short
// idle gap, longer after an exchange, where tiles wait for each other.
quarn_package::CycleSample& place_step(quarn_package::TileProfile& profile,
                                       const detail::ProgramStep& planned, std::uint32_t epoch,
                                       std::uint32_t& counter, detail::Random& random,
                                       std::uint32_t tail_octaves) {
  quarn_package::CycleSample& sample = profile.samples.emplace_back();
  sample.step = planned.step;
  sample.step.epoch = epoch;
  sample.start_cycle = counter;
  sample.end_cycle = counter + detail::draw_duration(random, planned.typical_cycles, tail_octaves);
  const bool exchange = planned.step.kind == quarn_package::ProfileStepKind::Exchange;
  counter = sample.end_cycle + static_cast<std::uint32_t>(random.below(exchange ? 256 : 16));
  return sample;
}

quarn_package::TileProfile generate_shaped_tile(const detail::ShapedProgram& program,
                                                const GenerateOptions& options,
                                                std::uint32_t tile) {
  detail::Random random(detail::stream_seed(options.seed, std::uint64_t{tile} + 1));
  quarn_package::TileProfile profile{.physical_tile = tile};
  profile.samples.reserve(options.samples_per_tile);
  const std::vector<detail::ProgramStep>& steps =
      program.ranges[detail::tile_range(program, tile, options.tiles)];
  const std::vector<std::uint32_t> order = detail::phase_order(program, options.shape, random);
  std::uint32_t counter = shaped_counter_base(random, options.shape.wrap_one_in);
  std::uint64_t index = 0;
  for (std::uint32_t epoch = 0; index < options.samples_per_tile; ++epoch) {
    for (std::size_t position = 0; position < 2 * order.size() && index < options.samples_per_tile;
         ++position, ++index) {
      const detail::ProgramStep& planned = steps[2 * order[position / 2] + position % 2];
      place_step(profile, planned, epoch, counter, random, options.shape.tail_octaves);
    }
  }
  return profile;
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
    // Unsigned arithmetic wraps the counter past 2^32 just as the hardware's does.
    place_step(profile, program[position], epoch, counter, random, 10);
    if (++position == program.size()) {
      position = 0;
      ++epoch;
    }
  }
  return profile;
}

}  // namespace

std::optional<ShapeOptions> named_shape(std::string_view name) {
  if (name == "short") return ShapeOptions{};
  if (name == "realistic") {
    return ShapeOptions{.name_min_bytes = 3,
                        .name_max_bytes = 45,
                        .kernel_pool = 400,
                        .operation_pool = 600,
                        .tile_ranges = 6,
                        .phases_min = 250,
                        .phases_max = 400,
                        .metadata_min = 0,
                        .metadata_max = 3,
                        .tail_octaves = 12,
                        .wrap_one_in = 4};
  }
  if (name == "adversarial") {
    return ShapeOptions{.name_min_bytes = 8,
                        .name_max_bytes = 60,
                        .kernel_pool = 60'000,
                        .operation_pool = 40'000,
                        .per_range_operations = true,
                        .tile_ranges = 48,
                        .phases_min = 500,
                        .phases_max = 500,
                        .shuffled_phases = true,
                        .metadata_min = 1,
                        .metadata_max = 3,
                        .tail_octaves = 16,
                        .wrap_one_in = 2};
  }
  return std::nullopt;
}

namespace {

// Draws any tile of the profile: the same program for every tile, built once.
class TileDrawer {
 public:
  explicit TileDrawer(const GenerateOptions& options)
      : options_(options),
        shaped_(!(options.shape == ShapeOptions{})),
        program_(shaped_ ? std::vector<detail::ProgramStep>{}
                         : detail::build_program(options.seed)),
        shaped_program_(shaped_ ? detail::build_shaped_program(options.shape, options.seed)
                                : detail::ShapedProgram{}) {}

  quarn_package::TileProfile operator()(std::uint32_t tile) const {
    return shaped_ ? generate_shaped_tile(shaped_program_, options_, tile)
                   : generate_tile(program_, options_, tile);
  }

 private:
  const GenerateOptions& options_;
  bool shaped_;
  std::vector<detail::ProgramStep> program_;
  detail::ShapedProgram shaped_program_;
};

}  // namespace

quarn_package::ProfileReport generate_profile(const GenerateOptions& options) {
  const TileDrawer draw(options);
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
        report.tiles[tile] = draw(static_cast<std::uint32_t>(tile));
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
  const TileDrawer draw(options);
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
          built[slot] = draw(static_cast<std::uint32_t>(first + slot));
        }
      } catch (...) {
        next = count;
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (unsigned helper = 1; helper < std::min<std::uint64_t>(threads, count); ++helper)
        helpers.emplace_back(work);
      work();
    }
    if (failure) std::rethrow_exception(failure);
    for (std::uint64_t slot = 0; slot < count; ++slot) take(built[slot]);
  }
}

}  // namespace quarn_generate
