// The tiles that one reading thread has read and not yet handed out, in the
// form its run takes: records (RecordBatch) or columns (ColumnBatch). The
// parser fills either through the same calls (open_tile, set_physical_tile,
// add_sample, close_tile), and TileBatch holds the one its run asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_stream.hpp"
#include "sample_text.hpp"

namespace quarn_package::detail {

// The counts that decide when a batch is handed out, the same for both forms.
class BatchCounts {
 public:
  explicit BatchCounts(std::size_t batch_samples) noexcept
      : batch_samples_(batch_samples == 0 ? 1 : batch_samples) {}

  // Counts a tile of `samples` samples; returns true when the batch is full.
  bool count_tile(std::size_t samples) noexcept {
    held_samples_ += batch_weight(samples);
    ++tile_count_;
    sample_count_ += samples;
    return held_samples_ >= batch_samples_;
  }
  void handed_out() noexcept { held_samples_ = 0; }

  std::size_t batch_samples() const noexcept { return batch_samples_; }
  std::uint64_t tile_count() const noexcept { return tile_count_; }
  std::uint64_t sample_count() const noexcept { return sample_count_; }

 private:
  std::size_t batch_samples_;
  std::size_t held_samples_ = 0;
  std::uint64_t tile_count_ = 0;  // every tile read, handed out or not
  std::uint64_t sample_count_ = 0;
};

// Tiles as records. The tile objects are kept from batch to batch, so that
// a sample list that the run leaves in place is filled again rather than
// allocated anew; what they keep is bounded by about twice the batch size,
// or by the first list of the last batch when that is larger.
class RecordBatch {
 public:
  explicit RecordBatch(std::size_t batch_samples) noexcept : counts_(batch_samples) {}

  // Hands the tiles to `run` a batch at a time; without a run, keeps every
  // tile until release().
  void send_to(TileRun* run) noexcept { run_ = run; }

  // Returns an empty tile to read into, the next of the batch.
  TileProfile& open_tile() {
    if (used_ == tiles_.size()) tiles_.emplace_back();
    TileProfile& tile = tiles_[used_];
    // Tiles tend to be alike, so the previous tile's count is a cheap guess
    // that spares most of the regrowth of the one large list of a profile.
    tile.samples.reserve(last_sample_count_);
    return tile;
  }
  void set_physical_tile(std::uint32_t physical_tile) noexcept {
    tiles_[used_].physical_tile = physical_tile;
  }
  void add_sample(const SampleText& text);
  // Counts the tile returned by open_tile() as read; hands the batch out
  // once it holds enough samples.
  void close_tile() {
    last_sample_count_ = tiles_[used_].samples.size();
    ++used_;
    if (counts_.count_tile(last_sample_count_) && run_ != nullptr) flush();
  }

  // Hands out the tiles read and not yet handed out.
  void flush();
  // Hands every tile kept so far to `run`, in batches.
  void release(TileRun& run);

  std::uint64_t tile_count() const noexcept { return counts_.tile_count(); }
  std::uint64_t sample_count() const noexcept { return counts_.sample_count(); }

 private:
  BatchCounts counts_;
  TileRun* run_ = nullptr;
  std::vector<TileProfile> tiles_;
  std::size_t used_ = 0;
  std::size_t last_sample_count_ = 0;
};

// Tiles as columns, each text stored once in the batch's pool as it is
// read. The columns are emptied, not freed, once handed out, so that the
// next batch fills the same memory.
class ColumnBatch {
 public:
  explicit ColumnBatch(std::size_t batch_samples) noexcept : counts_(batch_samples) {}

  // Hands the tiles to `run`, which must be set before the first tile.
  void send_to(TileRun* run) noexcept { run_ = run; }

  void open_tile() {
    columns_.add_tile(0);
    tile_first_sample_ = columns_.sample_count();
  }
  void set_physical_tile(std::uint32_t physical_tile) noexcept {
    columns_.set_last_physical_tile(physical_tile);
  }
  void add_sample(const SampleText& text);
  void close_tile() {
    if (counts_.count_tile(columns_.sample_count() - tile_first_sample_)) flush();
  }

  void flush();

  std::uint64_t tile_count() const noexcept { return counts_.tile_count(); }
  std::uint64_t sample_count() const noexcept { return counts_.sample_count(); }

 private:
  BatchCounts counts_;
  TileRun* run_ = nullptr;
  ProfileColumns columns_;
  std::uint64_t tile_first_sample_ = 0;
  std::vector<MetadataTexts> entries_;  // one sample's metadata, as numbers
};

// The batch of one reading thread, in the form its run takes: columns for a
// run that takes columns, records otherwise, and records without a run (a
// document whose clock rate follows its tiles, kept whole until it ends).
class TileBatch {
 public:
  explicit TileBatch(std::size_t batch_samples) noexcept
      : records_(batch_samples), columns_(batch_samples) {}

  // Hands the tiles to `run` a batch at a time, in the form it takes.
  void send_to(TileRun* run) noexcept {
    fills_columns_ = run != nullptr && run->takes_columns();
    records_.send_to(run);
    columns_.send_to(run);
  }
  bool fills_columns() const noexcept { return fills_columns_; }
  RecordBatch& records() noexcept { return records_; }
  ColumnBatch& columns() noexcept { return columns_; }

  void flush() {
    if (fills_columns_) {
      columns_.flush();
    } else {
      records_.flush();
    }
  }
  // Hands every tile kept so far, read without a run, to `run`.
  void release(TileRun& run) { records_.release(run); }

  std::uint64_t tile_count() const noexcept {
    return fills_columns_ ? columns_.tile_count() : records_.tile_count();
  }
  std::uint64_t sample_count() const noexcept {
    return fills_columns_ ? columns_.sample_count() : records_.sample_count();
  }

 private:
  RecordBatch records_;
  ColumnBatch columns_;
  bool fills_columns_ = false;
};

}  // namespace quarn_package::detail
