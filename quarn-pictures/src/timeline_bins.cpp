#include "timeline_bins.hpp"

#include <algorithm>

namespace quarn_pictures::detail {

BinGrid choose_grid(std::uint64_t end_cycles, std::uint64_t rows, std::uint32_t target_bins,
                    std::uint64_t max_cells) {
  if (end_cycles == 0 || target_bins == 0) return {};
  std::uint64_t bins = target_bins;
  if (rows > 0) bins = std::clamp<std::uint64_t>(max_cells / rows, 1, bins);
  BinGrid grid;
  grid.bin_cycles = (end_cycles + bins - 1) / bins;
  grid.bin_count = static_cast<std::uint32_t>((end_cycles + grid.bin_cycles - 1) / grid.bin_cycles);
  return grid;
}

namespace {

struct Coverage {
  std::uint32_t bin;
  std::uint8_t slot;
  std::uint64_t cycles;
};

}  // namespace

TileBins bin_tile(std::uint32_t physical_tile, std::span<const BinnedSample> samples,
                  BinGrid grid) {
  TileBins tile{.physical_tile = physical_tile,
                .slots = std::vector<std::uint8_t>(grid.bin_count, kSlotIdle),
                .kinds = std::vector<std::uint8_t>(grid.bin_count, kKindIdle)};
  if (grid.bin_count == 0) return tile;
  const std::uint64_t width = grid.bin_cycles;
  const std::uint64_t grid_end = width * grid.bin_count;
  std::vector<std::uint64_t> kind_cycles(std::size_t{grid.bin_count} * 2, 0);
  // A sample covers the bins it overlaps, each by the cycles it spends there;
  // the coverage is then summed per (bin, slot). Samples of one tile rarely
  // overlap, so this list stays near the number of samples plus bins.
  std::vector<Coverage> coverage;
  for (const BinnedSample& sample : samples) {
    const std::uint64_t begin = std::min(sample.offset, grid_end);
    const std::uint64_t end = std::min(sample.offset + sample.duration, grid_end);
    if (end <= begin) continue;
    for (std::uint64_t bin = begin / width; bin * width < end; ++bin) {
      const std::uint64_t cycles = std::min(end, (bin + 1) * width) - std::max(begin, bin * width);
      coverage.push_back({static_cast<std::uint32_t>(bin), sample.slot, cycles});
      kind_cycles[bin * 2 + (sample.kind == kKindCompute ? 1 : 0)] += cycles;
    }
  }
  std::sort(coverage.begin(), coverage.end(), [](const Coverage& a, const Coverage& b) {
    return a.bin != b.bin ? a.bin < b.bin : a.slot < b.slot;
  });
  std::vector<std::uint64_t> best(grid.bin_count, 0);
  for (std::size_t i = 0; i < coverage.size();) {
    const Coverage first = coverage[i];
    std::uint64_t total = 0;
    for (; i < coverage.size() && coverage[i].bin == first.bin && coverage[i].slot == first.slot;
         ++i) {
      total += coverage[i].cycles;
    }
    // Slots arrive in ascending order, so a strict comparison keeps the lower
    // slot on a tie.
    if (total > best[first.bin]) {
      best[first.bin] = total;
      tile.slots[first.bin] = first.slot;
    }
  }
  for (std::uint32_t bin = 0; bin < grid.bin_count; ++bin) {
    const std::uint64_t exchange = kind_cycles[std::size_t{bin} * 2];
    const std::uint64_t compute = kind_cycles[std::size_t{bin} * 2 + 1];
    if (exchange + compute == 0) continue;
    tile.kinds[bin] = compute > exchange ? kKindCompute : kKindExchange;
  }
  return tile;
}

}  // namespace quarn_pictures::detail
