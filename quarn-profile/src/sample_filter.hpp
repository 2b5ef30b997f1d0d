// SampleFilter: the query's filters prepared once per call for the walk. It
// answers exactly what matches_query answers, split in two: the tile test,
// asked once per tile, and the rest, asked per sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "number_ranges.hpp"
#include "quarn_profile/query_rules.hpp"
#include "quarn_profile/query_types.hpp"
#include "timeline.hpp"

namespace quarn_profile::detail {

bool runs_at(std::uint64_t at, std::uint64_t offset, std::uint32_t sample_duration);
bool satisfies(const MetadataFilter& filter,
               const std::vector<quarn_package::ProfileMetadata>& metadata);

class SampleFilter {
 public:
  explicit SampleFilter(const Query& query);

  // True when samples of this physical tile may match at all.
  bool admits_tile(std::uint32_t tile) const {
    return (tiles_.empty() || tiles_.contains(tile)) && tile_ranges_.admits(tile);
  }

  // True when a sample of an admitted tile passes every other filter.
  bool matches(const quarn_package::CycleSample& sample, std::uint64_t offset,
               std::uint32_t sample_duration) const {
    const quarn_package::ProfileStep& step = sample.step;
    if (kind_ && *kind_ != kind_of(sample)) {
      return false;
    }
    if (kernel_ && std::string_view(step.kernel) != *kernel_) return false;
    if (operation_ &&
        std::string_view(step.operation).find(*operation_) == std::string_view::npos) {
      return false;
    }
    if (filters_phases_ && !admits_phase(step.phase)) return false;
    if (at_offset_ && !runs_at(*at_offset_, offset, sample_duration)) return false;
    if (windowed_ && !in_window(offset, sample_duration)) return false;
    for (const MetadataFilter& filter : *metadata_) {
      if (!satisfies(filter, step.metadata)) return false;
    }
    return true;
  }

  // The prepared filters, for the walk, which decides the texts by number.
  std::optional<StepKind> kind() const { return kind_; }
  const std::optional<std::string_view>& kernel() const { return kernel_; }
  const std::optional<std::string_view>& operation() const { return operation_; }
  bool filters_phases() const { return filters_phases_; }
  std::optional<std::uint64_t> at_offset() const { return at_offset_; }

  // The window: whether there is one, its test, and the clip of a matching
  // sample to it (when the query clips; else the sample stays as it is).
  bool windowed() const { return windowed_; }
  bool in_window(std::uint64_t offset, std::uint32_t sample_duration) const {
    if (offset >= window_to_ && bounded_above_) return false;
    return sample_duration == 0 ? offset >= window_from_
                                : saturated_end(offset, sample_duration) > window_from_;
  }
  bool clips() const { return clips_; }
  void clip(std::uint64_t& offset, std::uint32_t& sample_duration) const {
    clip_to_window(window_from_, window_to_, offset, sample_duration);
  }
  const std::vector<MetadataFilter>& metadata() const { return *metadata_; }

  // True when no filter looks at the sample itself, so that every sample of an
  // admitted tile matches.
  bool admits_every_sample() const {
    return !kind_ && !kernel_ && !operation_ && !filters_phases_ && !at_offset_ && !windowed_ &&
           metadata_->empty();
  }

  // True when the phase passes the phase set and ranges.
  bool admits_phase(std::uint32_t phase) const {
    if (phase < phase_bitmap_.size() * 64) {
      return (phase_bitmap_[phase / 64] >> (phase % 64)) & 1U;
    }
    return (phases_->empty() || phases_->contains(phase)) && phase_ranges_.admits(phase);
  }

 private:
  std::optional<StepKind> kind_;
  std::optional<std::string_view> kernel_;
  std::optional<std::string_view> operation_;
  const std::set<std::uint32_t>& tiles_;
  RangeFilter tile_ranges_;
  bool filters_phases_;
  const std::set<std::uint32_t>* phases_;
  RangeFilter phase_ranges_;
  std::vector<std::uint64_t> phase_bitmap_;  // phases below a small bound, one bit each
  std::optional<std::uint64_t> at_offset_;
  bool windowed_;
  bool clips_;
  // The window's bounds; an absent `to` is the end (2^64 - 1 for the clip).
  bool bounded_above_;
  std::uint64_t window_from_;
  std::uint64_t window_to_;
  const std::vector<MetadataFilter>* metadata_;
};

}  // namespace quarn_profile::detail
