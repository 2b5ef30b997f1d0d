// PhaseMaxima: the longest duration per (phase, epoch) of one group. A group
// of one phase occurrence (every group under GroupBy::Phase) keeps its single
// pair inline and allocates nothing; larger ones use a flat open-addressing
// table of 12-byte slots, up to three quarters full. Samples of one occurrence usually arrive together, so the slot of
// the last pair is remembered.
#pragma once

#include <cstdint>
#include <vector>

#include "flat_index.hpp"

namespace quarn_profile::detail {

class PhaseMaxima {
 public:
  PhaseMaxima() = default;
  // A moved map forgets its last pair: that pointer may point into the source.
  PhaseMaxima(PhaseMaxima&& other) noexcept
      : first_(other.first_), slots_(std::move(other.slots_)), free_pair_(other.free_pair_),
        mask_(other.mask_), size_(other.size_) {
    other.size_ = 0;
  }
  PhaseMaxima& operator=(PhaseMaxima&& other) noexcept {
    first_ = other.first_;
    slots_ = std::move(other.slots_);
    free_pair_ = other.free_pair_;
    mask_ = other.mask_;
    size_ = other.size_;
    other.size_ = 0;
    last_ = nullptr;
    return *this;
  }
  PhaseMaxima(const PhaseMaxima&) = delete;
  PhaseMaxima& operator=(const PhaseMaxima&) = delete;
  ~PhaseMaxima() = default;

  // Raises the maximum of the pair to `sample_duration`, inserting the pair
  // with that value when it is new.
  void record(std::uint32_t phase, std::uint32_t epoch, std::uint32_t sample_duration) {
    if (last_ != nullptr && phase == last_phase_ && epoch == last_epoch_) {
      if (sample_duration > *last_) *last_ = sample_duration;
      return;
    }
    last_phase_ = phase;
    last_epoch_ = epoch;
    last_ = &maximum_of(phase, epoch, sample_duration);
  }

  // Returns the number of distinct pairs.
  std::uint64_t size() const { return size_; }

  // Returns the sum of the maxima, each widened to 64 bits.
  std::uint64_t sum() const {
    if (slots_.empty()) return size_ == 0 ? 0 : first_.maximum;
    std::uint64_t total = free_pair_.used ? free_pair_.maximum : 0;
    for (const Slot& slot : slots_) {
      if (!is_free(slot)) total += slot.maximum;
    }
    return total;
  }

 private:
  // Three 32-bit numbers, so that a table of many pairs stays small. A slot
  // holding the pair kFree is free; that pair itself is kept in free_pair_.
  struct Slot {
    std::uint32_t phase = kFree;
    std::uint32_t epoch = kFree;
    std::uint32_t maximum = 0;
  };
  struct HeldPair {
    std::uint32_t phase = 0;
    std::uint32_t epoch = 0;
    std::uint32_t maximum = 0;
    bool used = false;
  };
  static constexpr std::uint32_t kFree = UINT32_MAX;

  static bool is_free(const Slot& slot) { return slot.phase == kFree && slot.epoch == kFree; }

  std::size_t home(std::uint32_t phase, std::uint32_t epoch) const {
    return mix64((std::uint64_t{phase} << 32) | epoch) & mask_;
  }

  static std::uint32_t& raise(std::uint32_t& maximum, std::uint32_t sample_duration) {
    if (sample_duration > maximum) maximum = sample_duration;
    return maximum;
  }

  // Returns the maximum of the pair, raised to `sample_duration`; a new pair
  // is inserted with that value.
  std::uint32_t& maximum_of(std::uint32_t phase, std::uint32_t epoch, std::uint32_t sample_duration) {
    if (slots_.empty()) {
      if (size_ == 0) {
        first_ = {phase, epoch, sample_duration, true};
        size_ = 1;
        return first_.maximum;
      }
      if (first_.phase == phase && first_.epoch == epoch) return raise(first_.maximum, sample_duration);
      slots_.assign(8, Slot{});
      mask_ = slots_.size() - 1;
      place(first_.phase, first_.epoch, first_.maximum);
    }
    if (phase == kFree && epoch == kFree) {
      if (!free_pair_.used) {
        free_pair_ = {phase, epoch, sample_duration, true};
        ++size_;
        return free_pair_.maximum;
      }
      return raise(free_pair_.maximum, sample_duration);
    }
    std::size_t slot = home(phase, epoch);
    for (; !is_free(slots_[slot]); slot = (slot + 1) & mask_) {
      if (slots_[slot].phase == phase && slots_[slot].epoch == epoch) {
        return raise(slots_[slot].maximum, sample_duration);
      }
    }
    // Up to three quarters full.
    if ((size_ + 1) * 4 > slots_.size() * 3) {
      grow();
      return maximum_of(phase, epoch, sample_duration);
    }
    slots_[slot] = {phase, epoch, sample_duration};
    ++size_;
    return slots_[slot].maximum;
  }

  void place(std::uint32_t phase, std::uint32_t epoch, std::uint32_t maximum) {
    if (phase == kFree && epoch == kFree) {
      free_pair_ = {phase, epoch, maximum, true};
      return;
    }
    std::size_t slot = home(phase, epoch);
    while (!is_free(slots_[slot])) slot = (slot + 1) & mask_;
    slots_[slot] = {phase, epoch, maximum};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (!is_free(entry)) place(entry.phase, entry.epoch, entry.maximum);
    }
  }

  HeldPair first_;            // the only pair while slots_ is empty
  std::vector<Slot> slots_;   // every pair but kFree, once there are two pairs
  HeldPair free_pair_;        // the pair (kFree, kFree), once slots_ is in use
  std::size_t mask_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t last_phase_ = 0;
  std::uint32_t last_epoch_ = 0;
  std::uint32_t* last_ = nullptr;  // into first_, free_pair_ or slots_; reset when they move
};

}  // namespace quarn_profile::detail
