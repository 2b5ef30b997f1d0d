// File: quarn_balance/balance_views.hpp
//
// What a picture of the balance needs from the first round (BusyTally): the busy cycles of
// every tile in every occurrence summed into bins, so that a heat map of any size is drawn
// from a bounded answer, and one occurrence in full: each tile's busy cycles and the
// holder's samples in it.
//
//   quarn_balance::BusyMatrix matrix = quarn_balance::busy_matrix(busy, 256, 1024);
//   // matrix.busy_cycles[tile_bin * matrix.occurrence_bins.size() + occurrence_bin]
//   auto one = quarn_balance::occurrence_tiles(busy, phase, epoch);
//
// Tiles go by physical number and occurrences by phase, then epoch, both ascending. Every
// figure is exact; a sum that does not fit in 64 bits saturates at 2^64 - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn_balance/balance.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_balance {

// Consecutive tiles of T, by physical number.
struct TileBin {
  std::uint32_t first_tile = 0;  // the smallest physical tile number in it
  std::uint32_t last_tile = 0;   // the largest
  std::uint64_t tiles = 0;       // how many tiles of T it holds

  bool operator==(const TileBin&) const = default;
};

// Consecutive occurrences, by phase then epoch.
struct OccurrenceBin {
  std::uint32_t first_phase = 0;
  std::uint32_t first_epoch = 0;
  std::uint32_t last_phase = 0;
  std::uint32_t last_epoch = 0;
  std::uint64_t occurrences = 0;  // how many it holds
  std::uint64_t held_cycles = 0;  // their held cycles summed
  std::uint64_t work_cycles = 0;  // their work summed
  std::uint64_t idle_cycles = 0;  // their idle cycles summed
  // The occurrence in it that kept the other tiles waiting longest (ties: the first by phase
  // and epoch), what a click on the bin opens.
  std::uint32_t widest_phase = 0;
  std::uint32_t widest_epoch = 0;
  std::uint32_t widest_holder = 0;

  bool operator==(const OccurrenceBin&) const = default;
};

// The busy cycles of the tiles by occurrence, in at most tile_bins x occurrence_bins cells.
// A cell's busy cycles over its capacity, held_cycles of its occurrence bin times tiles of
// its tile bin, is the share of that time its tiles ran: 1 where every tile held.
struct BusyMatrix {
  std::uint64_t tiles = 0;        // |T|
  std::uint64_t occurrences = 0;  // every occurrence, binned or not
  std::vector<TileBin> tile_bins;
  std::vector<OccurrenceBin> occurrence_bins;
  std::vector<std::uint64_t> busy_cycles;  // tile bin by tile bin, occurrence bins across

  bool operator==(const BusyMatrix&) const = default;
};

// Sums the tally's busy cells into at most `tile_bins` x `occurrence_bins` cells (each at
// least 1): n items in b bins put items [n k / b, n (k + 1) / b) in bin k, so bins differ by
// one item at most; with as many bins as items, a cell is one tile in one occurrence.
BusyMatrix busy_matrix(const BusyTally& busy, std::size_t tile_bins, std::size_t occurrence_bins);

// One tile's busy cycles in an occurrence.
struct TileBusy {
  std::uint32_t physical_tile = 0;
  std::uint64_t busy_cycles = 0;
  bool ran = false;  // it has a matching sample there (of 0 cycles too)

  bool operator==(const TileBusy&) const = default;
};

// One occurrence as the answer's row gives it, and every tile of T in it, busiest first
// (ties by tile).
struct OccurrenceTiles {
  OccurrenceBalance occurrence;
  std::vector<TileBusy> tiles;

  bool operator==(const OccurrenceTiles&) const = default;
};

// Returns the occurrence (phase, epoch), or nothing when no matching sample lies in it.
std::optional<OccurrenceTiles> occurrence_tiles(const BusyTally& busy, std::uint32_t phase,
                                                std::uint32_t epoch);

// Returns up to `limit` of `holder`'s matching samples in its occurrence over the runs, taken
// in order as one profile: longest first, ties in the profile's order.
std::vector<quarn_profile::SampleRecord> holder_samples(
    std::span<const quarn_package::ProfileColumns> runs, const quarn_profile::Query& query,
    const OccurrenceHolder& holder, std::size_t limit);

}  // namespace quarn_balance
