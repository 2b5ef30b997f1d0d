// The records entry's way into the walk: a run of record tiles turned into
// columns a bounded number of samples at a time, in one ProfileColumns that
// is filled again for every batch, so that the walk reads columns only and no
// second copy of the profile is ever held. Only the texts that the question
// reads are copied into the batch's pool; the others stay the empty text. A
// sample that fails a filter which reads no text (the tile, kind, phase,
// instant or window) has no text copied at all: the walk turns it away by the
// same numbers, which are always stored as they are.
//
//   RecordColumns batches(report.clock_hz, text_needs(filter, query.group_by), filter);
//   batches.for_each_batch(report.tiles, [&](const quarn_package::ProfileColumns& batch,
//                                            std::size_t first_tile) { ... });
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flat_index.hpp"
#include "quarn_package/columns_fill.hpp"
#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query_rules.hpp"
#include "quarn_profile/query_types.hpp"
#include "sample_filter.hpp"
#include "timeline.hpp"

namespace quarn_profile::detail {

// The texts of a sample that a walk reads: those its filters test, and those
// its grouping names groups by, when groups are found.
struct TextNeeds {
  bool kernel = false;
  bool operation = false;
  bool metadata = false;
  // The kernel filter's text, when the question has one that is not empty:
  // only samples of that kernel can match, and a sample that cannot match is
  // never grouped, so every other kernel is stored as the empty text, found
  // by a comparison instead of a look-up, and no other text of its sample is
  // copied.
  std::optional<std::string_view> only_kernel;
};

TextNeeds text_needs(const SampleFilter& filter, std::optional<GroupBy> grouping);

class RecordColumns {
 public:
  // Samples per batch: a batch always holds whole tiles, at least one.
  static constexpr std::size_t kBatchSamples = std::size_t{1} << 16;

  // `filter` must outlive the object.
  RecordColumns(std::uint64_t clock_hz, TextNeeds needs, const SampleFilter& filter)
      : columns_(clock_hz), needs_(needs), filter_(filter) {}

  // Calls on_batch(batch, first_tile) for consecutive batches of `tiles`, in
  // order: `batch` holds tiles first_tile, first_tile + 1... of `tiles` as
  // columns, valid until on_batch returns.
  template <typename OnBatch>
  void for_each_batch(std::span<const quarn_package::TileProfile> tiles, OnBatch&& on_batch) {
    std::size_t first = 0;
    while (first < tiles.size()) {
      const std::size_t taken = fill(tiles.subspan(first));
      on_batch(static_cast<const quarn_package::ProfileColumns&>(columns_), first);
      first += taken;
    }
  }

 private:
  // Fills the batch with the first tiles of `tiles`; returns how many.
  std::size_t fill(std::span<const quarn_package::TileProfile> tiles);
  // Writes the samples of one tile into the arrays, which have room for them.
  void fill_tile(const quarn_package::TileProfile& tile,
                 const quarn_package::detail::SampleArrays& into, std::size_t first_row);

  // True when the sample may pass the filters that read no text; false only
  // when the walk is sure to turn it away.
  bool may_match(const quarn_package::CycleSample& sample, std::uint32_t base) const {
    if (filter_.kind() && (*filter_.kind() == StepKind::Compute) != is_compute(sample.step)) {
      return false;
    }
    // Under a kernel filter every other kernel is turned away by its number.
    if (needs_.only_kernel && sample.step.kernel != *needs_.only_kernel) return false;
    if (filter_.filters_phases() && !filter_.admits_phase(sample.step.phase)) return false;
    if (!filter_.at_offset() && !filter_.windowed()) return true;
    const std::uint64_t offset = offset_on_timeline(sample.start_cycle, base);
    const auto sample_duration = static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
    if (filter_.at_offset() && !runs_at(*filter_.at_offset(), offset, sample_duration)) {
      return false;
    }
    return !filter_.windowed() || filter_.in_window(offset, sample_duration);
  }

  // Returns the number of `text` in the batch's pool, adding it when new.
  // A text met recently in the batch is found in a small direct-mapped cache
  // by its first and last eight bytes and its size, confirmed by comparing
  // the bytes between: no hash of the whole text, which the pool's own index
  // would compute for every sample.
  std::uint32_t text_number(std::string_view text) {
    const TextKey key = cache_key(text);
    CachedText& cached = cache_[cache_slot(key)];
    if (cached.generation == generation_ && cached.key == key &&
        (key.size <= TextKey::kLargestWhole ||
         same_middle(columns_.text(cached.number).data(), text.data(), text.size()))) {
      return cached.number;
    }
    const std::uint32_t number = columns_.add_text(text);
    cached = {.key = key, .number = number, .generation = generation_};
    return number;
  }

  // A kind outside the enumeration reads as an exchange, as the rules read it.
  static bool is_compute(const quarn_package::ProfileStep& step) {
    return step.kind == quarn_package::ProfileStepKind::Compute;
  }

  // How many samples ahead of the one in hand the texts are fetched. (The
  // fetches are written out in fill: a function that only fetches has no
  // effect the compiler must keep, and its calls are dropped.)
  static constexpr std::size_t kFetchAhead = 16;

  static TextKey cache_key(std::string_view text) {
    if (text.size() <= TextKey::kLargestWhole) return text_key(text);
    const RecentKey recent = RecentKey::of(text);
    return {.head = recent.head, .tail = recent.tail, .size = recent.size};
  }
  static std::size_t cache_slot(const TextKey& key) {
    return ((key.head * 0x9e3779b97f4a7c15ULL) ^ (key.tail * 0xc2b2ae3d27d4eb4fULL) ^ key.size) >>
           (64 - kCacheBits);
  }

  static constexpr int kCacheBits = 12;
  struct CachedText {
    TextKey key;
    std::uint32_t number = 0;
    std::uint32_t generation = 0;  // the batch it was cached in; 0 is none
  };

  quarn_package::ProfileColumns columns_;
  std::vector<CachedText> cache_ = std::vector<CachedText>(std::size_t{1} << kCacheBits);
  std::uint32_t generation_ = 0;
  TextNeeds needs_;
  const SampleFilter& filter_;
  std::vector<quarn_package::MetadataTexts> entries_;
  std::vector<std::uint32_t> physical_tiles_;  // of the batch's tiles
  std::vector<std::uint64_t> sample_counts_;   // of the batch's tiles
};

}  // namespace quarn_profile::detail
