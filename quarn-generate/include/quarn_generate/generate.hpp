// File: quarn_generate/generate.hpp
//
// Synthetic profiles with a realistic rhythm, for demos, tests and benchmarks.
// The same options always give the same profile.
//
//   quarn_package::ProfileReport report =
//       quarn_generate::generate_profile({.tiles = 1216, .samples_per_tile = 1000, .seed = 7});
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"

namespace quarn_generate {

// How the steps of a generated profile are drawn. A default-constructed value
// is the `short` shape: one built-in program of 64 phases that every tile
// runs in the same order, with kernel and operation names of at most 15
// bytes. Any other value draws the program from these settings:
//
//   - names: kernel and operation names of name_min_bytes to name_max_bytes
//     bytes, templated like `kern::Relu<float,half,true>`, drawn from pools
//     of kernel_pool and operation_pool names;
//   - tile_ranges: the tiles are cut into this many ranges of consecutive
//     tiles, and every step of the program runs its own kernel, with its own
//     metadata, in each range: tiles of different ranges run different
//     kernels in the same phase;
//   - phases_min to phases_max phases per epoch (drawn once per seed), two
//     steps each (compute, then exchange); a tile repeats the epoch, so the
//     number of epochs is the samples per tile over twice the phases;
//   - shuffled_phases: every tile runs the phases of an epoch in an order of
//     its own instead of rising;
//   - metadata_min to metadata_max entries per step;
//   - tail_octaves: the slowest stragglers take 2^tail_octaves times their
//     step's typical duration (a power-law tail);
//   - wrap_one_in: one tile in this many starts its counter so close below
//     2^32 that it wraps early; 0 for none.
struct ShapeOptions {
  std::uint32_t name_min_bytes = 0;
  std::uint32_t name_max_bytes = 0;
  std::uint32_t kernel_pool = 0;
  std::uint32_t operation_pool = 0;
  bool per_range_operations = false;
  std::uint32_t tile_ranges = 0;
  std::uint32_t phases_min = 0;
  std::uint32_t phases_max = 0;
  bool shuffled_phases = false;
  std::uint32_t metadata_min = 0;
  std::uint32_t metadata_max = 0;
  std::uint32_t tail_octaves = 0;
  std::uint32_t wrap_one_in = 0;

  bool operator==(const ShapeOptions&) const = default;
};

// The named shapes:
//   "short": the default-constructed ShapeOptions;
//   "realistic": names of 3 to 45 bytes (most over 16), 400 kernels and 600
//     operations, 6 ranges of tiles, 250 to 400 phases per epoch, 0 to 3
//     metadata entries, stragglers up to 4096 times slower, one tile in four
//     wrapping early;
//   "adversarial": names of 8 to 60 bytes, 60,000 kernels and 40,000
//     operations, 48 ranges of tiles with operations of their own, 500 phases per epoch run in a
//     different order by every tile, 1 to 3 metadata entries on every step.
// Returns nothing for any other name.
std::optional<ShapeOptions> named_shape(std::string_view name);

struct GenerateOptions {
  std::uint32_t tiles = 64;                // number of tiles
  std::uint64_t samples_per_tile = 1000;   // samples on every tile
  std::uint64_t seed = 1;                  // the same seed gives the same profile
  std::uint64_t clock_hz = 1'330'000'000;  // clock rate written into the profile
  ShapeOptions shape;                      // how the steps are drawn; `short` by default
};

// Builds a deterministic profile: alternating compute and exchange steps,
// rising phases and epochs, tens of kernels (some empty), operations,
// metadata, per-tile counter bases with some tiles wrapping past 2^32, and
// long-tailed durations.
quarn_package::ProfileReport generate_profile(const GenerateOptions& options);

// Hands the tiles of the profile that generate_profile builds to `take`, one
// at a time and in order, holding only a few tiles at once: memory that does
// not grow with the number of tiles.
void generate_tiles(const GenerateOptions& options,
                    const std::function<void(const quarn_package::TileProfile&)>& take);

// The same tiles drawn straight into columns, no record made: each tile is
// handed to `take` as a profile of one tile at the options' clock rate, whose
// pools hold that tile's texts. The columns are reused for a later tile once
// `take` returns.
void generate_tile_columns(const GenerateOptions& options,
                           const std::function<void(const quarn_package::ProfileColumns&)>& take);

}  // namespace quarn_generate
