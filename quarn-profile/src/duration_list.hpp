// DurationList: every duration of one group, kept for its percentiles. Only
// the multiset matters, not the order, so the list starts by counting each
// distinct value in a small flat table: cycle counts repeat a lot, and then
// the group needs far less than 4 bytes per sample. When the values turn out
// too diverse for counting to pay, they move to chunks that double in size up
// to a cap and are never moved: 4 bytes per sample plus one partly filled
// chunk, with no copy and no doubled peak while they grow. The first values of
// a group say little about how often values repeat, so a listed group counts
// its values again each time it has grown fourfold, and goes back to counting
// when at most one value in eight is new: then a group's memory stops growing
// with its samples, which is what lets a long profile be streamed. A list made
// to list always (DurationHolding) never counts its own values. The chunks
// come from the query's WorkingMemory, or from the list's own when it has none.
//
// Two lists combine in time that does not grow with their values: the later
// one's tables of counts and runs of listed values join the earlier one's as
// they are, so a list may hold both. Listed values stay where they are, and
// the later list's memory must outlive the result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "working_memory.hpp"

namespace quarn_profile::detail {

// How a list holds its values. Counting keeps a long stream's memory from
// growing with its samples, at the price of a table look-up per value; a
// walk over a profile already held in memory lists every value, 4 bytes a
// sample beside the profile's own, several times faster.
enum class DurationHolding { CountWhenSmaller, ListAlways };

class DurationList {
 public:
  // Keeps its own chunks.
  DurationList() = default;
  // Takes chunks from `memory`, which must outlive the list.
  explicit DurationList(WorkingMemory* memory,
                        DurationHolding holding = DurationHolding::CountWhenSmaller)
      : counting_(holding == DurationHolding::CountWhenSmaller),
        next_recount_(holding == DurationHolding::CountWhenSmaller ? kFirstRecount : UINT64_MAX),
        memory_(memory) {}

  void push_back(std::uint32_t value) {
    ++size_;
    // Counts are 32-bit: a group that could overflow one is listed instead.
    if (counting_ && size_ >= UINT32_MAX) stop_counting();
    pending_[pending_count_++] = value;
    if (pending_count_ == kPending) place_pending();
  }

  // Adds `count` copies of `value`.
  void push_count(std::uint32_t value, std::uint64_t count);

  // Takes in every value of `later`. Listed values stay where they are: the
  // WorkingMemory that `later` was given must live as long as this list.
  void absorb(DurationList&& later);

  // Returns the number of values.
  std::uint64_t size() const { return size_; }

  // Returns true while new values are counted rather than listed.
  bool counting() const { return counting_; }

  // Returns true when some values are held as counts, and when some are listed.
  // Values not placed yet are visited as counts of one.
  bool has_counts() const {
    return distinct_ != 0 || !absorbed_counts_.empty() || pending_count_ != 0;
  }
  bool has_listed() const { return !runs_.empty() || next_ != chunk_; }

  // Calls `visit(value, count)` for the counted values, in no particular
  // order; a value may come more than once (from the tables of lists
  // absorbed), with counts that add up.
  template <typename Visit>
  void for_each_count(const Visit& visit) const {
    for (std::uint32_t index = 0; index < pending_count_; ++index) visit(pending_[index], 1U);
    for (const CountSlot& slot : counts_) {
      if (slot.count != 0) visit(slot.value, slot.count);
    }
    for (const std::vector<CountSlot>& table : absorbed_counts_) {
      for (const CountSlot& slot : table) {
        if (slot.count != 0) visit(slot.value, slot.count);
      }
    }
  }

  // Calls `visit(first, last)` for each run of listed values.
  template <typename Visit>
  void for_each_run(const Visit& visit) const {
    for (const Run& run : runs_) visit(run.first, run.last);
    if (chunk_ != nullptr) visit(static_cast<const std::uint32_t*>(chunk_), next_);
  }

 private:
  struct Run {
    const std::uint32_t* first = nullptr;
    const std::uint32_t* last = nullptr;
  };

  struct CountSlot {
    std::uint32_t value = 0;
    std::uint32_t count = 0;  // 0 marks a free slot
  };

  // Values wait in a small buffer inside the list and are placed together:
  // the slots of a large table of counts are then fetched all at once rather
  // than one cache miss after another, each in the middle of a sample's work.
  static constexpr std::uint32_t kPending = 16;
  static constexpr std::uint64_t kFirstChunk = 16;
  static constexpr std::uint64_t kLargestChunk = std::uint64_t{1} << 16;
  static constexpr std::uint64_t kFirstRecount = 4096;

  static std::uint64_t chunk_capacity(std::size_t index) {
    return index >= 12 ? kLargestChunk : kFirstChunk << index;
  }

  // Returns the slot counting `value` in our table, or nullptr.
  CountSlot* find_count(std::uint32_t value) {
    if (counts_.empty()) return nullptr;
    for (std::size_t slot = hash(value) & mask_;; slot = (slot + 1) & mask_) {
      CountSlot& entry = counts_[slot];
      if (entry.count == 0) return nullptr;
      if (entry.value == value) return &entry;
    }
  }

  void count(std::uint32_t value) {
    if (CountSlot* entry = find_count(value)) {
      ++entry->count;
    } else {
      count_new(value);
    }
  }

  static std::uint64_t hash(std::uint32_t value) {
    return (std::uint64_t{value} * 0x9e3779b97f4a7c15ULL) >> 20;
  }

  // Lists a value; only while !counting().
  void push_value(std::uint32_t value) {
    if (next_ == end_) [[unlikely]] {
      if (listed_in_runs_ + static_cast<std::uint64_t>(next_ - chunk_) >= next_recount_ &&
          recount()) {
        count(value);
        return;
      }
      add_chunk();
    }
    *next_++ = value;
  }

  // Counts or lists the values waiting in pending_ (already in size_).
  void place_pending();
  void add_count(std::uint32_t value, std::uint64_t count);  // already in size_
  void count_new(std::uint32_t value, std::uint32_t count = 1);
  void place_count(std::uint32_t value, std::uint32_t count);
  void grow_counts();  // doubles the table
  void stop_counting();
  bool recount();
  bool count_listed(std::uint32_t value, std::uint64_t most_distinct);
  void fold_absorbed_counts();
  void add_chunk();

  std::uint64_t size_ = 0;
  bool counting_ = true;
  std::uint32_t pending_count_ = 0;
  std::array<std::uint32_t, kPending>
      pending_{};  // values not placed yet: the first pending_count_
  // The values counted here: a flat table, at most half full.
  std::vector<CountSlot> counts_;
  std::size_t mask_ = 0;
  std::uint64_t distinct_ = 0;
  // The tables of lists absorbed, taken over whole rather than counted again.
  std::vector<std::vector<CountSlot>> absorbed_counts_;
  std::uint64_t next_recount_ = kFirstRecount;  // the number listed at which they are counted again
  WorkingMemory* memory_ = nullptr;
  // When no memory was given: the list's own, and that of lists absorbed.
  std::vector<std::unique_ptr<WorkingMemory>> own_memory_;
  std::vector<Run> runs_;  // full chunks, and the runs of absorbed lists
  std::uint64_t listed_in_runs_ = 0;
  std::size_t chunks_made_ = 0;
  std::uint32_t* chunk_ = nullptr;  // the chunk being filled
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
// ascending order; 0 for no values. `maximum` is the largest value. Counted
// values alone are ranked by sorting the distinct ones; otherwise small lists
// are copied and selected in place, and large ones are counted digit by digit
// without a copy, from `radix_from` values on.
DurationRanks duration_ranks(const DurationList& durations, std::uint32_t maximum,
                             std::uint64_t radix_from = std::uint64_t{1} << 15);

// Returns, for each percentage in thousandths (1 to 100000), the value at
// index (size - 1) * thousandths / 100000 of the ascending order, computed in
// integers; 0 for no values. Found the same ways as duration_ranks: every
// rank shares the passes over the values while their digits agree.
std::vector<std::uint32_t> durations_at_percentiles(const DurationList& durations,
                                                    std::uint32_t maximum,
                                                    std::span<const std::uint32_t> thousandths,
                                                    std::uint64_t radix_from = std::uint64_t{1}
                                                                               << 15);

// The count of values in each power-of-two bucket: bucket 0 holds 0, bucket
// k >= 1 the values in [2^(k-1), 2^k).
using DurationBuckets = std::array<std::uint64_t, 33>;
DurationBuckets duration_buckets(const DurationList& durations);

}  // namespace quarn_profile::detail
