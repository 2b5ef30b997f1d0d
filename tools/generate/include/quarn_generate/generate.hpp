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

#include "quarn_package/profile.hpp"

namespace quarn_generate {

struct GenerateOptions {
  std::uint32_t tiles = 64;               // number of tiles
  std::uint64_t samples_per_tile = 1000;  // samples on every tile
  std::uint64_t seed = 1;                 // the same seed gives the same profile
  std::uint64_t clock_hz = 1'330'000'000;  // clock rate written into the profile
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

}  // namespace quarn_generate
