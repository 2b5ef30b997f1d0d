// The tiles that one reading thread has read and not yet handed out. The
// tile objects are kept from batch to batch, so that a sample list that the
// caller leaves in place is filled again rather than allocated anew; what
// they keep is bounded by about twice the batch size, or by the first list
// of the last batch when that is larger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_stream.hpp"

namespace quarn_package::detail {

class TileBatch {
 public:
  explicit TileBatch(std::size_t batch_samples) noexcept
      : batch_samples_(batch_samples == 0 ? 1 : batch_samples) {}

  // Hands the tiles to `run` a batch at a time; without a run, keeps every
  // tile until release().
  void send_to(TileRun* run) noexcept { run_ = run; }

  // Returns an empty tile to read into, the next of the batch.
  TileProfile& open_tile() {
    if (used_ == tiles_.size()) tiles_.emplace_back();
    return tiles_[used_];
  }
  // Counts the tile returned by open_tile() as read; hands the batch out
  // once it holds enough samples.
  void close_tile() {
    const std::size_t samples = tiles_[used_].samples.size();
    held_samples_ += batch_weight(samples);
    ++used_;
    ++tile_count_;
    sample_count_ += samples;
    if (run_ != nullptr && held_samples_ >= batch_samples_) flush();
  }

  // Hands out the tiles read and not yet handed out.
  void flush();
  // Hands every tile kept so far to `run`, in batches.
  void release(TileRun& run);

  std::uint64_t tile_count() const noexcept { return tile_count_; }
  std::uint64_t sample_count() const noexcept { return sample_count_; }

 private:
  std::size_t batch_samples_;
  TileRun* run_ = nullptr;
  std::vector<TileProfile> tiles_;
  std::size_t used_ = 0;
  std::size_t held_samples_ = 0;
  std::uint64_t tile_count_ = 0;  // every tile read, handed out or not
  std::uint64_t sample_count_ = 0;
};

}  // namespace quarn_package::detail
