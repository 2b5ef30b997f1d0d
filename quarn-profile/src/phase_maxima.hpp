// PhaseMaxima: the longest duration per (phase, epoch) of one group.
//
//   PhaseMaxima maxima;
//   maxima.record(3, 0, 120);  // phase 3 of epoch 0 took 120 cycles here
//   maxima.sum();              // the sum of the maxima, one per pair
//
// The pairs are kept in order of first appearance. Every tile runs the same
// program, so each tile meets a group's pairs in the order the first tile
// met them: the pair after the last one found is tried before any lookup,
// and the walk reads the list sequentially instead of hashing into a table.
// While pairs first appear in rising (epoch, phase) order, as a tile's steps
// do, a miss is settled by a binary search; a pair out of that order turns
// on a hash index of the pairs.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn_profile::detail {

class PhaseMaxima {
 public:
  // Raises the maximum of the pair to `sample_duration`, inserting the pair
  // with that value when it is new.
  void record(std::uint32_t phase, std::uint32_t epoch, std::uint32_t sample_duration) {
    if (pairs_.empty()) {
      record_first_pairs(phase, epoch, sample_duration);
      return;
    }
    if (last_ < pairs_.size()) {
      if (raise_if_same(pairs_[last_], phase, epoch, sample_duration)) return;
      if (last_ + 1 < pairs_.size() &&
          raise_if_same(pairs_[last_ + 1], phase, epoch, sample_duration)) {
        ++last_;
        return;
      }
    }
    last_ = locate(phase, epoch, sample_duration);
  }

  // Calls `visit(phase, epoch, maximum)` for each pair, in order of first appearance.
  template <typename Visit>
  void for_each(const Visit& visit) const {
    if (pairs_.empty()) {
      if (has_single_) visit(single_.phase, single_.epoch, single_.maximum);
      return;
    }
    for (const Pair& pair : pairs_) visit(pair.phase, pair.epoch, pair.maximum);
  }

  // Raises every pair of `later` in this one, as if its samples were recorded here.
  void absorb(const PhaseMaxima& later) {
    later.for_each([this](std::uint32_t phase, std::uint32_t epoch, std::uint32_t maximum) {
      record(phase, epoch, maximum);
    });
  }

  // Returns the number of distinct pairs.
  std::uint64_t size() const { return pairs_.empty() ? (has_single_ ? 1 : 0) : pairs_.size(); }

  // Returns the sum of the maxima, each widened to 64 bits.
  std::uint64_t sum() const {
    if (pairs_.empty()) return has_single_ ? single_.maximum : 0;
    std::uint64_t total = 0;
    for (const Pair& pair : pairs_) total += pair.maximum;
    return total;
  }

 private:
  struct Pair {
    std::uint32_t phase = 0;
    std::uint32_t epoch = 0;
    std::uint32_t maximum = 0;
  };

  static bool raise_if_same(Pair& pair, std::uint32_t phase, std::uint32_t epoch,
                            std::uint32_t sample_duration) {
    if (pair.phase != phase || pair.epoch != epoch) return false;
    if (sample_duration > pair.maximum) pair.maximum = sample_duration;
    return true;
  }

  // Records while the group has met at most one pair, which is kept inline:
  // every group under GroupBy::Phase, which then allocates nothing.
  void record_first_pairs(std::uint32_t phase, std::uint32_t epoch, std::uint32_t sample_duration);
  // Finds or inserts the pair, raises its maximum and returns its position.
  std::size_t locate(std::uint32_t phase, std::uint32_t epoch, std::uint32_t sample_duration);
  std::size_t locate_by_hash(std::uint32_t phase, std::uint32_t epoch,
                             std::uint32_t sample_duration);
  void index_pair(std::size_t position);
  void build_index();

  Pair single_;  // the only pair, while pairs_ is empty
  bool has_single_ = false;
  std::vector<Pair> pairs_;           // in order of first appearance, once there are two
  std::vector<std::uint64_t> index_;  // empty while pairs_ rises; else positions + 1, 0 free
  std::size_t index_mask_ = 0;
  std::size_t last_ = SIZE_MAX;  // the position of the last pair recorded
};

}  // namespace quarn_profile::detail
