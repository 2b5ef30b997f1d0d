#include "tile_batch.hpp"

#include <span>
#include <utility>

namespace quarn_package::detail {

void RecordBatch::add_sample(const SampleText& text) {
  CycleSample& sample = tiles_[used_].samples.emplace_back();
  sample.start_cycle = text.start_cycle;
  sample.end_cycle = text.end_cycle;
  ProfileStep& step = sample.step;
  step.local_index = text.local_index;
  step.phase = text.phase;
  step.epoch = text.epoch;
  step.kind = text.kind;
  step.operation.assign(text.operation);
  step.kernel.assign(text.kernel);
  if (text.metadata.empty()) return;
  // The list is allocated once at its exact size: millions of lists grown
  // entry by entry would allocate up to three times each and keep unused
  // capacity.
  step.metadata.reserve(text.metadata.size());
  for (const auto& [name, value] : text.metadata) {
    ProfileMetadata& entry = step.metadata.emplace_back();
    entry.name.assign(name);
    entry.value.assign(value);
  }
}

void RecordBatch::flush() {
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
    if (i > 0 && kept + tile.samples.capacity() > 2 * counts_.batch_samples()) {
      std::vector<CycleSample>().swap(tile.samples);
    } else {
      kept += tile.samples.capacity();
    }
  }
  used_ = 0;
  counts_.handed_out();
}

void RecordBatch::release(TileRun& run) {
  std::size_t first = 0;
  std::size_t held = 0;
  for (std::size_t i = 0; i < used_; ++i) {
    const std::size_t samples = tiles_[i].samples.size();
    held += samples == 0 ? 1 : samples;
    if (held >= counts_.batch_samples() || i + 1 == used_) {
      run.add(std::span<TileProfile>(tiles_.data() + first, i + 1 - first));
      first = i + 1;
      held = 0;
    }
  }
  std::vector<TileProfile>().swap(tiles_);
  used_ = 0;
  counts_.handed_out();
}

// The texts are taken into the pool in the order to_columns takes them
// (the metadata entries, the operation, the kernel), so that a batch read
// from JSON equals the batch converted from its records.
void ColumnBatch::add_sample(const SampleText& text) {
  std::uint32_t metadata = 0;  // the empty list
  if (!text.metadata.empty()) {
    entries_.clear();
    for (const auto& [name, value] : text.metadata)
      entries_.push_back({.name = columns_.add_text(name), .value = columns_.add_text(value)});
  }
  const std::uint32_t operation = columns_.add_text(text.operation);
  const std::uint32_t kernel = columns_.add_text(text.kernel);
  if (!text.metadata.empty()) metadata = columns_.add_metadata(entries_);
  columns_.add_sample({.start_cycle = text.start_cycle,
                       .end_cycle = text.end_cycle,
                       .phase = text.phase,
                       .epoch = text.epoch,
                       .local_index = text.local_index,
                       .kind = text.kind,
                       .operation = operation,
                       .kernel = kernel,
                       .metadata = metadata});
}

void ColumnBatch::flush() {
  if (columns_.tile_count() == 0) return;
  run_->add_columns(columns_);
  columns_.clear();
  counts_.handed_out();
}

}  // namespace quarn_package::detail
