#include "record_columns.hpp"

namespace quarn_profile::detail {

TextNeeds text_needs(const SampleFilter& filter, std::optional<GroupBy> grouping) {
  // A value outside the enumeration groups as the default, by kernel.
  const bool by_kernel = grouping && *grouping != GroupBy::Kind && *grouping != GroupBy::Tile &&
                         *grouping != GroupBy::Phase && *grouping != GroupBy::Operation &&
                         *grouping != GroupBy::Metadata;
  return {.kernel = filter.kernel().has_value() || by_kernel,
          .operation = filter.operation().has_value() || grouping == GroupBy::Operation,
          .metadata = !filter.metadata().empty() || grouping == GroupBy::Metadata};
}

std::size_t RecordColumns::fill(std::span<const quarn_package::TileProfile> tiles) {
  columns_.clear();
  std::size_t samples = 0;
  std::size_t taken = 0;
  while (taken < tiles.size() && (taken == 0 || samples + tiles[taken].samples.size() <= kBatchSamples)) {
    samples += tiles[taken].samples.size();
    ++taken;
  }
  columns_.reserve_samples(samples);
  for (const quarn_package::TileProfile& tile : tiles.first(taken)) {
    columns_.add_tile(tile.physical_tile);
    for (const quarn_package::CycleSample& sample : tile.samples) {
      const quarn_package::ProfileStep& step = sample.step;
      std::uint32_t metadata = 0;
      if (needs_.metadata && !step.metadata.empty()) {
        entries_.clear();
        for (const quarn_package::ProfileMetadata& entry : step.metadata) {
          entries_.push_back(
              {.name = columns_.add_text(entry.name), .value = columns_.add_text(entry.value)});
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
                           .operation = needs_.operation ? columns_.add_text(step.operation) : 0,
                           .kernel = needs_.kernel ? columns_.add_text(step.kernel) : 0,
                           .metadata = metadata});
    }
  }
  return taken;
}

}  // namespace quarn_profile::detail
