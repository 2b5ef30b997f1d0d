#include "sample_filter.hpp"

#include <algorithm>

namespace quarn_profile::detail {

namespace {

// Phase sets whose largest member is below this become a bitmap; larger ones
// keep the set's own lookup for the phases past the bitmap.
constexpr std::uint32_t kPhaseBitmapLimit = 1U << 16;

}  // namespace

SampleFilter::SampleFilter(const Query& query)
    : kind_(query.kind),
      tiles_(query.tiles),
      filters_phases_(!query.phases.empty()),
      phases_(&query.phases),
      at_offset_(query.at_offset),
      metadata_(&query.metadata) {
  if (query.kernel) kernel_ = std::string_view(*query.kernel);
  if (query.operation_contains) operation_ = std::string_view(*query.operation_contains);
  if (filters_phases_) {
    const std::uint32_t largest = std::min(*query.phases.rbegin(), kPhaseBitmapLimit - 1);
    phase_bitmap_.assign(largest / 64 + 1, 0);
    for (const std::uint32_t phase : query.phases) {
      if (phase >= phase_bitmap_.size() * 64) break;
      phase_bitmap_[phase / 64] |= std::uint64_t{1} << (phase % 64);
    }
  }
}

}  // namespace quarn_profile::detail
