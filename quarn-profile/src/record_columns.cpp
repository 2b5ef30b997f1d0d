#include "record_columns.hpp"

#include <algorithm>

namespace quarn_profile::detail {

TextNeeds text_needs(const SampleFilter& filter, std::optional<GroupBy> grouping) {
  // A value outside the enumeration groups as the default, by kernel.
  const bool by_kernel = grouping && *grouping != GroupBy::Kind && *grouping != GroupBy::Tile &&
                         *grouping != GroupBy::Phase && *grouping != GroupBy::Operation &&
                         *grouping != GroupBy::Metadata;
  std::optional<std::string_view> only_kernel;
  if (filter.kernel() && !filter.kernel()->empty()) only_kernel = *filter.kernel();
  return {.kernel = filter.kernel().has_value() || by_kernel,
          .operation = filter.operation().has_value() || grouping == GroupBy::Operation,
          .metadata = !filter.metadata().empty() || grouping == GroupBy::Metadata,
          .only_kernel = only_kernel};
}

std::size_t RecordColumns::fill(std::span<const quarn_package::TileProfile> tiles) {
  columns_.clear();
  if (++generation_ == 0) {
    // Wrapped: every cached number refers to an earlier batch.
    std::fill(cache_.begin(), cache_.end(), CachedText{});
    generation_ = 1;
  }
  physical_tiles_.clear();
  sample_counts_.clear();
  std::size_t sample_total = 0;
  while (physical_tiles_.size() < tiles.size()) {
    const quarn_package::TileProfile& tile = tiles[physical_tiles_.size()];
    if (!physical_tiles_.empty() && sample_total + tile.samples.size() > kBatchSamples) break;
    sample_total += tile.samples.size();
    physical_tiles_.push_back(tile.physical_tile);
    sample_counts_.push_back(tile.samples.size());
  }
  // Every number written below is one of the pool's, which is what the
  // arrays promise their readers.
  const quarn_package::detail::SampleArrays into =
      quarn_package::detail::ColumnsFill::append_tiles(columns_, physical_tiles_, sample_counts_);
  std::size_t first_row = 0;
  for (std::size_t position = 0; position < physical_tiles_.size(); ++position) {
    fill_tile(tiles[position], into, first_row);
    first_row += sample_counts_[position];
  }
  return physical_tiles_.size();
}

void RecordColumns::fill_tile(const quarn_package::TileProfile& tile,
                              const quarn_package::detail::SampleArrays& into,
                              std::size_t first_row) {
  const std::span<const quarn_package::CycleSample> samples(tile.samples);
  if (samples.empty()) return;
  const bool admitted = filter_.admits_tile(tile.physical_tile);
  const std::uint32_t base = samples[0].start_cycle;
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const quarn_package::CycleSample& sample = samples[index];
    const quarn_package::ProfileStep& step = sample.step;
    const std::size_t row = first_row + index;
    into.start_cycle[row] = sample.start_cycle;
    into.end_cycle[row] = sample.end_cycle;
    into.phase[row] = step.phase;
    into.epoch[row] = step.epoch;
    into.local_index[row] = step.local_index;
    into.kind[row] =
        static_cast<std::uint8_t>(is_compute(step) ? quarn_package::ProfileStepKind::Compute
                                                   : quarn_package::ProfileStepKind::Exchange);
    // The empty text and the empty list, unless the sample may match.
    into.operation[row] = 0;
    into.kernel[row] = 0;
    into.metadata[row] = 0;
    if (!admitted || !may_match(sample, base)) continue;
    // A long text lies in a heap block of its own, one more memory stream
    // beside the records: the texts copied are fetched a few samples ahead,
    // and the records' own lines further ahead, which the hardware's
    // prefetching alone does not keep up with.
    if (index + 2 * kFetchAhead < samples.size()) {
      __builtin_prefetch(&samples[index + 2 * kFetchAhead].step.kernel);
    }
    if (index + kFetchAhead < samples.size()) {
      const quarn_package::ProfileStep& ahead = samples[index + kFetchAhead].step;
      if (needs_.kernel && ahead.kernel.size() > TextKey::kLargestWhole &&
          (!needs_.only_kernel || ahead.kernel.size() == needs_.only_kernel->size())) {
        __builtin_prefetch(ahead.kernel.data());
        __builtin_prefetch(ahead.kernel.data() + ahead.kernel.size() - 1);
      }
      if (needs_.operation && ahead.operation.size() > TextKey::kLargestWhole) {
        __builtin_prefetch(ahead.operation.data());
        __builtin_prefetch(ahead.operation.data() + ahead.operation.size() - 1);
      }
      if (needs_.metadata && !ahead.metadata.empty()) __builtin_prefetch(ahead.metadata.data());
    }
    if (needs_.metadata && !step.metadata.empty()) {
      entries_.clear();
      for (const quarn_package::ProfileMetadata& entry : step.metadata) {
        entries_.push_back({.name = text_number(entry.name), .value = text_number(entry.value)});
      }
      into.metadata[row] = columns_.add_metadata(entries_);
    }
    if (needs_.operation) into.operation[row] = text_number(step.operation);
    if (needs_.kernel) into.kernel[row] = text_number(step.kernel);
  }
}

}  // namespace quarn_profile::detail
