// ColumnFilter: the query's filters for the samples of one ProfileColumns.
// The texts are decided once per distinct text, not once per sample: the
// kernel filter becomes one text number, `operation_contains` a table over
// the pool, and the metadata filters a table over the distinct metadata
// lists. What does not read a text is the SampleFilter's own test.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn_package/profile_columns.hpp"
#include "sample_filter.hpp"

namespace quarn_profile::detail {

class ColumnFilter {
 public:
  // Prepares `filter` for the samples of `columns`; both must outlive it.
  ColumnFilter(const SampleFilter& filter, const quarn_package::ProfileColumns& columns);

  // True when samples of this physical tile may match at all.
  bool admits_tile(std::uint32_t tile) const {
    return !admits_nothing_ && filter_.admits_tile(tile);
  }

  // True when no filter looks at the sample itself.
  bool admits_every_sample() const { return filter_.admits_every_sample(); }

  // The clip of a matching sample to the window, as SampleFilter's.
  bool clips() const { return filter_.clips(); }
  void clip(std::uint64_t& offset, std::uint32_t& sample_duration) const {
    filter_.clip(offset, sample_duration);
  }

  // True when row `row` of an admitted tile passes every other filter.
  bool matches(const quarn_package::TileColumns& tile, std::size_t row, std::uint64_t offset,
               std::uint32_t sample_duration) const {
    if (kind_ && tile.kind[row] != *kind_) return false;
    if (kernel_ && tile.kernel[row] != *kernel_) return false;
    if (!operations_.empty() && operations_[tile.operation[row]] == 0) return false;
    if (filter_.filters_phases() && !filter_.admits_phase(tile.phase[row])) return false;
    if (at_offset_ && !runs_at(*at_offset_, offset, sample_duration)) return false;
    if (filter_.windowed() && !filter_.in_window(offset, sample_duration)) return false;
    if (!metadata_lists_.empty() && metadata_lists_[tile.metadata[row]] == 0) return false;
    return true;
  }

 private:
  const SampleFilter& filter_;
  bool admits_nothing_ = false;           // a text the filters ask for is not in the pool
  std::optional<std::uint8_t> kind_;      // the ProfileStepKind value asked for
  std::optional<std::uint32_t> kernel_;   // the number of the kernel asked for
  std::vector<std::uint8_t> operations_;  // per text: 1 when it contains the text asked for
  std::optional<std::uint64_t> at_offset_;
  std::vector<std::uint8_t> metadata_lists_;  // per metadata list: 1 when every filter holds
};

}  // namespace quarn_profile::detail
