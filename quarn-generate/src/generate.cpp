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
// idle gap, longer after an exchange, where tiles wait for each other. Hands
// the sample to put(planned, step, epoch, start, end), `step` being the
// planned step's place in its list.
template <typename Put>
void place_step(const detail::ProgramStep& planned, std::size_t step, std::uint32_t epoch,
                std::uint32_t& counter, detail::Random& random, std::uint32_t tail_octaves,
                Put& put) {
  const std::uint32_t start = counter;
  const std::uint32_t end =
      counter + detail::draw_duration(random, planned.typical_cycles, tail_octaves);
  const bool exchange = planned.step.kind == quarn_package::ProfileStepKind::Exchange;
  counter = end + static_cast<std::uint32_t>(random.below(exchange ? 256 : 16));
  put(planned, step, epoch, start, end);
}

// Draws the samples of one tile of a shaped program: calls
// start(steps) with the step list the tile runs, then place_step's put for
// every sample in order.
template <typename Start, typename Put>
void draw_shaped_tile(const detail::ShapedProgram& program, const GenerateOptions& options,
                      std::uint32_t tile, Start&& start, Put& put) {
  detail::Random random(detail::stream_seed(options.seed, std::uint64_t{tile} + 1));
  const std::vector<detail::ProgramStep>& steps =
      program.ranges[detail::tile_range(program, tile, options.tiles)];
  start(steps);
  const std::vector<std::uint32_t> order = detail::phase_order(program, options.shape, random);
  std::uint32_t counter = shaped_counter_base(random, options.shape.wrap_one_in);
  std::uint64_t index = 0;
  for (std::uint32_t epoch = 0; index < options.samples_per_tile; ++epoch) {
    for (std::size_t position = 0; position < 2 * order.size() && index < options.samples_per_tile;
         ++position, ++index) {
      const std::size_t step = 2 * order[position / 2] + position % 2;
      place_step(steps[step], step, epoch, counter, random, options.shape.tail_octaves, put);
    }
  }
}

// The same for the built-in program of the `short` shape.
template <typename Start, typename Put>
void draw_tile(const std::vector<detail::ProgramStep>& program, const GenerateOptions& options,
               std::uint32_t tile, Start&& start, Put& put) {
  detail::Random random(detail::stream_seed(options.seed, std::uint64_t{tile} + 1));
  start(program);
  std::uint32_t counter = counter_base(random);
  std::size_t position = 0;
  std::uint32_t epoch = 0;
  for (std::uint64_t index = 0; index < options.samples_per_tile; ++index) {
    // Unsigned arithmetic wraps the counter past 2^32 just as the hardware's does.
    place_step(program[position], position, epoch, counter, random, 10, put);
    if (++position == program.size()) {
      position = 0;
      ++epoch;
    }
  }
}

// A tile drawn as records.
struct RecordTile {
  quarn_package::TileProfile profile;

  void start(std::uint32_t tile, const GenerateOptions& options) {
    profile = quarn_package::TileProfile{.physical_tile = tile};
    profile.samples.reserve(options.samples_per_tile);
  }
  void operator()(const detail::ProgramStep& planned, std::size_t, std::uint32_t epoch,
                  std::uint32_t start, std::uint32_t end) {
    quarn_package::CycleSample& sample = profile.samples.emplace_back();
    sample.step = planned.step;
    sample.step.epoch = epoch;
    sample.start_cycle = start;
    sample.end_cycle = end;
  }
};

// A tile drawn as columns: a step's texts and metadata go into the pool the
// first time the tile runs the step, and every sample is one row of numbers.
// Reused from tile to tile, memory included.
struct ColumnTile {
  struct StepNumbers {
    bool pooled = false;
    std::uint32_t operation = 0;
    std::uint32_t kernel = 0;
    std::uint32_t metadata = 0;
  };
  quarn_package::ProfileColumns columns;
  std::vector<StepNumbers> numbers;  // by the step's place in its list
  std::vector<quarn_package::MetadataTexts> entries;

  void start(std::uint32_t tile, const GenerateOptions& options) {
    columns.clear();
    columns.set_clock_hz(options.clock_hz);
    columns.reserve_samples(options.samples_per_tile);
    columns.add_tile(tile);
  }
  void steps(std::size_t count) { numbers.assign(count, StepNumbers{}); }
  void operator()(const detail::ProgramStep& planned, std::size_t step, std::uint32_t epoch,
                  std::uint32_t start, std::uint32_t end) {
    StepNumbers& pooled = numbers[step];
    if (!pooled.pooled) [[unlikely]] {
      pooled.operation = columns.add_text(planned.step.operation);
      pooled.kernel = columns.add_text(planned.step.kernel);
      entries.clear();
      for (const quarn_package::ProfileMetadata& entry : planned.step.metadata) {
        entries.push_back(
            {.name = columns.add_text(entry.name), .value = columns.add_text(entry.value)});
      }
      pooled.metadata = columns.add_metadata(entries);
      pooled.pooled = true;
    }
    columns.add_sample({.start_cycle = start,
                        .end_cycle = end,
                        .phase = planned.step.phase,
                        .epoch = epoch,
                        .local_index = planned.step.local_index,
                        .kind = planned.step.kind,
                        .operation = pooled.operation,
                        .kernel = pooled.kernel,
                        .metadata = pooled.metadata});
  }
};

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
    RecordTile drawn;
    draw(tile, drawn, [](const std::vector<detail::ProgramStep>&) {});
    return std::move(drawn.profile);
  }
  void operator()(std::uint32_t tile, RecordTile& drawn) const {
    draw(tile, drawn, [](const std::vector<detail::ProgramStep>&) {});
  }
  void operator()(std::uint32_t tile, ColumnTile& drawn) const {
    draw(tile, drawn,
         [&](const std::vector<detail::ProgramStep>& steps) { drawn.steps(steps.size()); });
  }

 private:
  template <typename Tile, typename Start>
  void draw(std::uint32_t tile, Tile& drawn, Start&& start) const {
    drawn.start(tile, options_);
    if (shaped_) {
      draw_shaped_tile(shaped_program_, options_, tile, start, drawn);
    } else {
      draw_tile(program_, options_, tile, start, drawn);
    }
  }

  const GenerateOptions& options_;
  bool shaped_;
  std::vector<detail::ProgramStep> program_;
  detail::ShapedProgram shaped_program_;
};

// Draws the tiles in windows built side by side, then hands each window's
// tiles to take(const Tile&) in order.
template <typename Tile, typename Take>
void draw_in_windows(const GenerateOptions& options, Take&& take) {
  const TileDrawer draw(options);
  const std::uint64_t samples = std::uint64_t{options.tiles} * options.samples_per_tile;
  const unsigned threads = samples < parallel_threshold
                               ? 1U
                               : std::clamp(std::thread::hardware_concurrency(), 1U, max_threads);
  const std::uint64_t window = std::uint64_t{threads} * 2;
  std::vector<Tile> built(window);
  for (std::uint64_t first = 0; first < options.tiles; first += window) {
    const std::uint64_t count = std::min<std::uint64_t>(window, options.tiles - first);
    std::atomic<std::uint64_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const auto work = [&] {
      try {
        for (std::uint64_t slot = next++; slot < count; slot = next++) {
          draw(static_cast<std::uint32_t>(first + slot), built[slot]);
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
  draw_in_windows<RecordTile>(options, [&](const RecordTile& tile) { take(tile.profile); });
}

void generate_tile_columns(const GenerateOptions& options,
                           const std::function<void(const quarn_package::ProfileColumns&)>& take) {
  draw_in_windows<ColumnTile>(options, [&](const ColumnTile& tile) { take(tile.columns); });
}

}  // namespace quarn_generate
