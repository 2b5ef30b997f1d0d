// The timeline of the report, summarised: each tile's timeline is cut into a
// fixed number of equal time bins, and each bin keeps only what covered most
// of its cycles (a group and a kind). The page draws from these bins, so its
// cost depends on tiles times bins, never on the number of samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn_pictures::detail {

// Group slots in a bin: the index of a group row, or one of these.
inline constexpr std::uint8_t kSlotOther = 254;  // a group not among the first 254 rows
inline constexpr std::uint8_t kSlotIdle = 255;   // no matching sample in the bin

// Kinds in a bin.
inline constexpr std::uint8_t kKindIdle = 0;
inline constexpr std::uint8_t kKindExchange = 1;
inline constexpr std::uint8_t kKindCompute = 2;

// The width and number of the bins, shared by every tile.
struct BinGrid {
  std::uint64_t bin_cycles = 1;  // cycles per bin
  std::uint32_t bin_count = 0;   // bins from cycle 0; 0 when nothing is drawn
};

// One matching sample, as the binning needs it.
struct BinnedSample {
  std::uint64_t offset = 0;    // cycles on the tile's timeline
  std::uint32_t duration = 0;  // cycles
  std::uint8_t slot = 0;       // group slot
  std::uint8_t kind = 0;       // kKindExchange or kKindCompute
};

// One tile's bins: a byte per bin for the dominant group slot and the dominant kind.
struct TileBins {
  std::uint32_t physical_tile = 0;
  std::vector<std::uint8_t> slots;
  std::vector<std::uint8_t> kinds;
};

// Chooses bins of whole cycles that cover [0, end_cycles): as close to
// `target_bins` as whole cycles allow, and fewer when `rows` tiles times the
// bins would pass `max_cells`.
BinGrid choose_grid(std::uint64_t end_cycles, std::uint64_t rows, std::uint32_t target_bins,
                    std::uint64_t max_cells);

// Bins one tile's samples: a bin goes to the slot, and the kind, whose samples
// cover most of its cycles (the lower slot on a tie). Samples of zero cycles
// cover nothing and leave no mark.
TileBins bin_tile(std::uint32_t physical_tile, std::span<const BinnedSample> samples, BinGrid grid);

}  // namespace quarn_pictures::detail
