#include "sample_filter.hpp"

#include <algorithm>

namespace quarn_profile::detail {

namespace {

// Phases below this bound are answered by a bitmap; larger ones by the set's
// own lookup and the ranges' binary search.
constexpr std::uint32_t kPhaseBitmapLimit = 1U << 16;

// Sets the bits first to last of the bitmap, both within it.
void set_bits(std::vector<std::uint64_t>& bitmap, std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t word = first / 64; word <= last / 64; ++word) {
    const std::uint32_t low = word == first / 64 ? first % 64 : 0;
    const std::uint32_t high = word == last / 64 ? last % 64 : 63;
    bitmap[word] |= (~std::uint64_t{0} >> (63 - high)) & (~std::uint64_t{0} << low);
  }
}

}  // namespace

SampleFilter::SampleFilter(const Query& query)
    : kind_(query.kind),
      tiles_(query.tiles),
      tile_ranges_(query.tile_ranges),
      filters_phases_(!query.phases.empty() || !query.phase_ranges.empty()),
      phases_(&query.phases),
      phase_ranges_(query.phase_ranges),
      at_offset_(query.at_offset),
      windowed_(query.window_from || query.window_to),
      clips_(query.clip && (query.window_from || query.window_to)),
      bounded_above_(query.window_to.has_value()),
      window_from_(query.window_from.value_or(0)),
      window_to_(query.window_to.value_or(UINT64_MAX)),
      metadata_(&query.metadata) {
  // A window whose start is not below its end holds nothing.
  if (bounded_above_ && window_from_ >= window_to_) window_to_ = 0;
  if (query.kernel) kernel_ = std::string_view(*query.kernel);
  if (query.operation_contains) operation_ = std::string_view(*query.operation_contains);
  if (!filters_phases_) return;
  // The bitmap reaches the largest phase that can pass, if that is below the
  // bound: the phases past it fail the slower test all the same.
  std::uint32_t largest = kPhaseBitmapLimit - 1;
  if (!query.phases.empty()) largest = std::min(largest, *query.phases.rbegin());
  if (phase_ranges_.restricts()) {
    largest =
        std::min(largest, phase_ranges_.ranges().empty() ? std::uint32_t{0}
                                                         : phase_ranges_.ranges().back().last);
  }
  const std::size_t words = largest / 64 + 1;
  const auto bits = static_cast<std::uint32_t>(words * 64);
  phase_bitmap_.assign(words, query.phases.empty() ? ~std::uint64_t{0} : 0);
  for (const std::uint32_t phase : query.phases) {
    if (phase >= bits) break;
    phase_bitmap_[phase / 64] |= std::uint64_t{1} << (phase % 64);
  }
  if (phase_ranges_.restricts()) {
    std::vector<std::uint64_t> in_ranges(words, 0);
    for (const NumberRange& range : phase_ranges_.ranges()) {
      if (range.first >= bits) break;
      set_bits(in_ranges, range.first, std::min(range.last, bits - 1));
    }
    for (std::size_t word = 0; word < words; ++word) phase_bitmap_[word] &= in_ranges[word];
  }
}

}  // namespace quarn_profile::detail
