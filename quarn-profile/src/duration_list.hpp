// DurationList: every duration of one group, kept for its percentiles. The
// values go into chunks that double in size up to a cap and are never moved,
// so the list costs 4 bytes per sample plus at most one partly filled chunk,
// with no copy and no doubled peak while it grows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quarn_profile::detail {

class DurationList {
 public:
  void push_back(std::uint32_t value) {
    if (next_ == end_) add_chunk();
    *next_++ = value;
  }

  // Returns the number of values.
  std::uint64_t size() const { return filled_ + static_cast<std::uint64_t>(next_ - chunk_begin()); }

  // Calls `visit(first, last)` for each chunk's run of values, in the order
  // they were added.
  template <typename Visit>
  void for_each_run(const Visit& visit) const {
    for (std::size_t index = 0; index < chunks_.size(); ++index) {
      const std::uint32_t* first = chunks_[index].get();
      visit(first, index + 1 == chunks_.size() ? next_ : first + chunk_capacity(index));
    }
  }

 private:
  static constexpr std::uint64_t kFirstChunk = 16;
  static constexpr std::uint64_t kLargestChunk = std::uint64_t{1} << 16;

  static std::uint64_t chunk_capacity(std::size_t index) {
    return index >= 12 ? kLargestChunk : kFirstChunk << index;
  }

  const std::uint32_t* chunk_begin() const {
    return chunks_.empty() ? nullptr : chunks_.back().get();
  }

  void add_chunk();

  std::vector<std::unique_ptr<std::uint32_t[]>> chunks_;
  std::uint64_t filled_ = 0;  // values in every chunk but the last
  std::uint32_t* next_ = nullptr;
  std::uint32_t* end_ = nullptr;
};

// The order statistics a group summary needs.
struct DurationRanks {
  std::uint32_t p50 = 0;  // lower nearest-rank median
  std::uint32_t p95 = 0;  // lower nearest-rank 95th percentile
};

// Returns the lower nearest-rank 50th and 95th percentiles of the values, the
// values at indices (size - 1) * 50 / 100 and (size - 1) * 95 / 100 of their
// ascending order; 0 for no values. `maximum` is the largest value. Small
// lists are copied and selected in place; large ones are counted in two radix
// passes without a copy. `radix_from` is the size from which counting is used.
DurationRanks duration_ranks(const DurationList& durations, std::uint32_t maximum,
                             std::uint64_t radix_from = std::uint64_t{1} << 15);

}  // namespace quarn_profile::detail
