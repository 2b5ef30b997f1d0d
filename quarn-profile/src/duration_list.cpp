#include "duration_list.hpp"

#include <algorithm>
#include <bit>

namespace quarn_profile::detail {

void DurationList::add_chunk() {
  if (!chunks_.empty()) filled_ += chunk_capacity(chunks_.size() - 1);
  const std::uint64_t capacity = chunk_capacity(chunks_.size());
  // Left uninitialised: every slot is written before it is read.
  chunks_.emplace_back(new std::uint32_t[capacity]);
  next_ = chunks_.back().get();
  end_ = next_ + capacity;
}

namespace {

struct RankIndices {
  std::uint64_t p50 = 0;
  std::uint64_t p95 = 0;
};

DurationRanks ranks_by_selection(const DurationList& durations, RankIndices index) {
  std::vector<std::uint32_t> values;
  values.reserve(durations.size());
  durations.for_each_run(
      [&](const std::uint32_t* first, const std::uint32_t* last) { values.insert(values.end(), first, last); });
  const auto at = [&](std::uint64_t position) {
    return values.begin() + static_cast<std::ptrdiff_t>(position);
  };
  std::nth_element(values.begin(), at(index.p95), values.end());
  DurationRanks ranks{.p95 = values[index.p95]};
  // Everything before the 95th percentile's place is at most its value, so
  // the median is selected among those alone.
  if (index.p50 != index.p95) std::nth_element(values.begin(), at(index.p50), at(index.p95));
  ranks.p50 = values[index.p50];
  return ranks;
}

// Returns the bucket that holds the value of ascending rank `rank`, and
// lowers `rank` to the rank within that bucket.
std::size_t bucket_of_rank(const std::vector<std::uint64_t>& counts, std::uint64_t& rank) {
  for (std::size_t bucket = 0;; ++bucket) {
    if (rank < counts[bucket]) return bucket;
    rank -= counts[bucket];
  }
}

// Radix selection in two passes over the values, without copying them: the
// first counts the high bits (at most 16 significant ones, as the maximum
// shows), the second counts the low bits of the values in the buckets that
// hold the two ranks.
DurationRanks ranks_by_counting(const DurationList& durations, std::uint32_t maximum,
                                RankIndices index) {
  const int width = static_cast<int>(std::bit_width(maximum));
  const int shift = width > 16 ? width - 16 : 0;
  std::vector<std::uint64_t> counts(std::size_t{1} << (width - shift), 0);
  durations.for_each_run([&](const std::uint32_t* first, const std::uint32_t* last) {
    for (; first != last; ++first) ++counts[*first >> shift];
  });
  std::uint64_t rank50 = index.p50;
  std::uint64_t rank95 = index.p95;
  const std::size_t bucket50 = bucket_of_rank(counts, rank50);
  const std::size_t bucket95 = bucket_of_rank(counts, rank95);
  if (shift == 0) {
    return {.p50 = static_cast<std::uint32_t>(bucket50),
            .p95 = static_cast<std::uint32_t>(bucket95)};
  }

  const std::uint32_t low_mask = (std::uint32_t{1} << shift) - 1;
  std::vector<std::uint64_t> low50(std::size_t{1} << shift, 0);
  std::vector<std::uint64_t> low95(bucket95 == bucket50 ? 0 : std::size_t{1} << shift, 0);
  std::vector<std::uint64_t>& counts95 = bucket95 == bucket50 ? low50 : low95;
  durations.for_each_run([&](const std::uint32_t* first, const std::uint32_t* last) {
    for (; first != last; ++first) {
      const std::size_t bucket = *first >> shift;
      if (bucket == bucket50) {
        ++low50[*first & low_mask];
      } else if (bucket == bucket95) {
        ++low95[*first & low_mask];
      }
    }
  });
  const auto value = [shift](std::size_t bucket, std::size_t low) {
    return static_cast<std::uint32_t>((bucket << shift) | low);
  };
  return {.p50 = value(bucket50, bucket_of_rank(low50, rank50)),
          .p95 = value(bucket95, bucket_of_rank(counts95, rank95))};
}

}  // namespace

DurationRanks duration_ranks(const DurationList& durations, std::uint32_t maximum,
                             std::uint64_t radix_from) {
  const std::uint64_t size = durations.size();
  if (size == 0) return {};
  const RankIndices index{.p50 = (size - 1) * 50 / 100, .p95 = (size - 1) * 95 / 100};
  return size < radix_from ? ranks_by_selection(durations, index)
                           : ranks_by_counting(durations, maximum, index);
}

}  // namespace quarn_profile::detail
