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
  std::size_t sample_total = 0;
  std::size_t taken = 0;
  while (taken < tiles.size() &&
         (taken == 0 || sample_total + tiles[taken].samples.size() <= kBatchSamples)) {
    sample_total += tiles[taken].samples.size();
    ++taken;
  }
  columns_.reserve_samples(sample_total);
  for (const quarn_package::TileProfile& tile : tiles.first(taken)) {
    columns_.add_tile(tile.physical_tile);
    const std::span<const quarn_package::CycleSample> samples(tile.samples);
    for (std::size_t index = 0; index < samples.size(); ++index) {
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
      const quarn_package::CycleSample& sample = samples[index];
      const quarn_package::ProfileStep& step = sample.step;
      std::uint32_t metadata = 0;
      if (needs_.metadata && !step.metadata.empty()) {
        entries_.clear();
        for (const quarn_package::ProfileMetadata& entry : step.metadata) {
          entries_.push_back({.name = text_number(entry.name), .value = text_number(entry.value)});
        }
        metadata = columns_.add_metadata(entries_);
      }
      // A kind outside the enumeration reads as an exchange, as the rules read it.
      columns_.add_sample({.start_cycle = sample.start_cycle,
                           .end_cycle = sample.end_cycle,
                           .phase = step.phase,
                           .epoch = step.epoch,
                           .local_index = step.local_index,
                           .kind = step.kind == quarn_package::ProfileStepKind::Compute
                                       ? quarn_package::ProfileStepKind::Compute
                                       : quarn_package::ProfileStepKind::Exchange,
                           .operation = needs_.operation ? text_number(step.operation) : 0,
                           .kernel = needs_.kernel ? kernel_number(step.kernel) : 0,
                           .metadata = metadata});
    }
  }
  return taken;
}

}  // namespace quarn_profile::detail
