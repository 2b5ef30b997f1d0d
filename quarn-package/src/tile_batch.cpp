#include "tile_batch.hpp"

#include <span>
#include <utility>

namespace quarn_package::detail {

void TileBatch::flush() {
  if (used_ == 0) return;
  run_->add(std::span<TileProfile>(tiles_.data(), used_));
  // The sample lists that the run left in place are kept for the next
  // tiles, up to twice a batch in all; the rest is freed. The first list is
  // kept whatever its size: a tile larger than that bound is a batch of its
  // own, read into that list, and freeing it would have every such tile
  // allocate and fault in its list afresh, which the reading held anyway.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < used_; ++i) {
    TileProfile& tile = tiles_[i];
    tile.physical_tile = 0;
    tile.samples.clear();
    if (i > 0 && kept + tile.samples.capacity() > 2 * batch_samples_) {
      std::vector<CycleSample>().swap(tile.samples);
    } else {
      kept += tile.samples.capacity();
    }
  }
  used_ = 0;
  held_samples_ = 0;
}

void TileBatch::release(TileRun& run) {
  std::size_t first = 0;
  std::size_t held = 0;
  for (std::size_t i = 0; i < used_; ++i) {
    const std::size_t samples = tiles_[i].samples.size();
    held += samples == 0 ? 1 : samples;
    if (held >= batch_samples_ || i + 1 == used_) {
      run.add(std::span<TileProfile>(tiles_.data() + first, i + 1 - first));
      first = i + 1;
      held = 0;
    }
  }
  std::vector<TileProfile>().swap(tiles_);
  used_ = 0;
  held_samples_ = 0;
}

}  // namespace quarn_package::detail
