/*
 * Handles what record() cannot settle from the last pair found or its successor. The first pair
 * stays inline; a second distinct one starts the list, where locate appends or binary-searches
 * until a pair arrives out of order. From then on the hash index answers. Pairs are appended but
 * never moved or removed, so positions stay valid across index rebuilds.
 */
#include "phase_maxima.hpp"

#include <algorithm>

#include "flat_index.hpp"

namespace quarn_profile::detail {

namespace {

// Epoch first: a tile runs the phases of one epoch before the next epoch.
std::uint64_t rising_order(std::uint32_t phase, std::uint32_t epoch) {
  // Epoch 1, phase 0 gives 2^32, above every phase of epoch 0. Widening before the shift keeps the
  // epoch's bits.
  return (std::uint64_t{epoch} << 32) | phase;
}

}  // namespace

void PhaseMaxima::record_first_pairs(std::uint32_t phase, std::uint32_t epoch,
                                     std::uint32_t sample_duration) {
  if (!has_single_) {
    single_ = {phase, epoch, sample_duration};
    has_single_ = true;
    return;
  }
  if (raise_if_same(single_, phase, epoch, sample_duration)) return;
  // The inline pair goes in first to keep the order of appearance; from here on its copy in the
  // list is the one raised and read.
  pairs_.push_back(single_);
  last_ = locate(phase, epoch, sample_duration);
}

std::size_t PhaseMaxima::locate(std::uint32_t phase, std::uint32_t epoch,
                                std::uint32_t sample_duration) {
  // Once an index exists the list may no longer rise, which the binary search below depends on.
  if (!index_.empty()) return locate_by_hash(phase, epoch, sample_duration);
  const std::uint64_t order = rising_order(phase, epoch);
  if (pairs_.empty() || order > rising_order(pairs_.back().phase, pairs_.back().epoch)) {
    pairs_.push_back({phase, epoch, sample_duration});
    return pairs_.size() - 1;
  }
  const auto found = std::lower_bound(pairs_.begin(), pairs_.end(), order,
                                      [](const Pair& pair, std::uint64_t wanted) {
                                        return rising_order(pair.phase, pair.epoch) < wanted;
                                      });
  if (found != pairs_.end() && raise_if_same(*found, phase, epoch, sample_duration)) {
    return static_cast<std::size_t>(found - pairs_.begin());
  }
  // A new pair below the last: the list stops rising, so index it.
  build_index();
  return locate_by_hash(phase, epoch, sample_duration);
}

std::size_t PhaseMaxima::locate_by_hash(std::uint32_t phase, std::uint32_t epoch,
                                        std::uint32_t sample_duration) {
  std::size_t slot = mix64(rising_order(phase, epoch)) & index_mask_;
  // At least half the slots are free, so the probe ends at a match or a free slot.
  for (; index_[slot] != 0; slot = (slot + 1) & index_mask_) {
    const std::size_t position = index_[slot] - 1;
    if (raise_if_same(pairs_[position], phase, epoch, sample_duration)) return position;
  }
  pairs_.push_back({phase, epoch, sample_duration});
  // At most half full.
  if (pairs_.size() * 2 > index_.size()) {
    // The rebuild also enters the pair just added, and makes `slot` stale.
    build_index();
  } else {
    // The size after the push is the new position plus one, the form the index stores.
    index_[slot] = pairs_.size();
  }
  return pairs_.size() - 1;
}

void PhaseMaxima::index_pair(std::size_t position) {
  const Pair& pair = pairs_[position];
  std::size_t slot = mix64(rising_order(pair.phase, pair.epoch)) & index_mask_;
  while (index_[slot] != 0) slot = (slot + 1) & index_mask_;
  index_[slot] = position + 1;
}

void PhaseMaxima::build_index() {
  // A power of two, so that the mask wraps slot numbers. A ninth pair overfills 16 slots (18 >
  // 16), and 9 * 2 + 2 = 20 leads to 32.
  std::size_t slots = 16;
  while (slots < pairs_.size() * 2 + 2) slots *= 2;
  index_.assign(slots, 0);
  index_mask_ = slots - 1;
  for (std::size_t position = 0; position < pairs_.size(); ++position) index_pair(position);
}

}  // namespace quarn_profile::detail
