// PhaseMaxima: the longest duration per (phase, epoch) of one group. A group
// of one phase occurrence (every group under GroupBy::Phase) keeps its single
// pair inline and allocates nothing; larger ones use a flat open-addressing
// table. Samples of one occurrence usually arrive together, so the slot of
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
      : first_(other.first_), slots_(std::move(other.slots_)), mask_(other.mask_),
        size_(other.size_) {
    other.size_ = 0;
  }
  PhaseMaxima& operator=(PhaseMaxima&& other) noexcept {
    first_ = other.first_;
    slots_ = std::move(other.slots_);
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
    const std::uint64_t key = (std::uint64_t{phase} << 32) | epoch;
    if (last_ != nullptr && key == last_key_) {
      if (sample_duration > *last_) *last_ = sample_duration;
      return;
    }
    last_key_ = key;
    last_ = &slot_for(key, sample_duration);
  }

  // Returns the number of distinct pairs.
  std::uint64_t size() const { return size_; }

  // Returns the sum of the maxima, each widened to 64 bits.
  std::uint64_t sum() const {
    if (slots_.empty()) return size_ == 0 ? 0 : first_.maximum;
    std::uint64_t total = 0;
    for (const Slot& slot : slots_) {
      if (slot.used) total += slot.maximum;
    }
    return total;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t maximum = 0;
    bool used = false;
  };

  // Returns the maximum of `key`, raised to `sample_duration`; a new pair is
  // inserted with that value.
  std::uint32_t& slot_for(std::uint64_t key, std::uint32_t sample_duration) {
    if (slots_.empty()) {
      if (size_ == 0) {
        first_ = {key, sample_duration, true};
        size_ = 1;
        return first_.maximum;
      }
      if (first_.key == key) {
        if (sample_duration > first_.maximum) first_.maximum = sample_duration;
        return first_.maximum;
      }
      slots_.assign(8, Slot{});
      mask_ = slots_.size() - 1;
      place(first_);
    }
    std::size_t slot = mix64(key) & mask_;
    for (; slots_[slot].used; slot = (slot + 1) & mask_) {
      if (slots_[slot].key == key) {
        if (sample_duration > slots_[slot].maximum) slots_[slot].maximum = sample_duration;
        return slots_[slot].maximum;
      }
    }
    if ((size_ + 1) * 2 > slots_.size()) {
      grow();
      return slot_for(key, sample_duration);
    }
    slots_[slot] = {key, sample_duration, true};
    ++size_;
    return slots_[slot].maximum;
  }

  void place(const Slot& entry) {
    std::size_t slot = mix64(entry.key) & mask_;
    while (slots_[slot].used) slot = (slot + 1) & mask_;
    slots_[slot] = entry;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (entry.used) place(entry);
    }
  }

  Slot first_;               // the only pair while slots_ is empty
  std::vector<Slot> slots_;  // every pair, once there are two
  std::size_t mask_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t last_key_ = 0;
  std::uint32_t* last_ = nullptr;  // into first_ or slots_; reset when either moves
};

}  // namespace quarn_profile::detail
