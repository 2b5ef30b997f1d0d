// Open-addressing maps from a group's key to the group. The walk looks a
// group up once per matching sample, so these keep their slots in one flat
// array (no node per entry, no pointer chasing) and hash with a few
// multiplications instead of a byte loop.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quarn_profile::detail {

// Marks a free slot; group positions stay below it.
inline constexpr std::uint32_t kNoGroup = UINT32_MAX;

inline std::uint64_t mix64(std::uint64_t value) {
  value ^= value >> 32;
  value *= 0xd6e8feb86659fd93ULL;
  value ^= value >> 32;
  value *= 0xd6e8feb86659fd93ULL;
  value ^= value >> 32;
  return value;
}

// A text reduced to two words and its size. A text of up to 16 bytes is held
// whole: two loads that may overlap each other but never leave the text, so
// equal keys mean equal texts. A longer text keeps only a hash and must be
// compared byte by byte when its key matches.
struct TextKey {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint64_t size = 0;

  static constexpr std::uint64_t kLargestWhole = 16;

  bool whole() const { return size <= kLargestWhole; }
  bool operator==(const TextKey&) const = default;
};

// Returns the key of a text longer than TextKey::kLargestWhole: its hash.
TextKey long_text_key(std::string_view text);

inline TextKey text_key(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  if (size > TextKey::kLargestWhole) [[unlikely]] {
    return long_text_key(text);
  }
  TextKey key{.size = size};
  if (size >= 8) {
    std::memcpy(&key.head, bytes, 8);
    std::memcpy(&key.tail, bytes + size - 8, 8);
  } else if (size >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + size - 4, 4);
    key.head = std::uint64_t{last} << 32 | first;
  } else if (size > 0) {
    // Positions 0, size / 2 and size - 1 cover every byte of a short text.
    key.head = static_cast<unsigned char>(bytes[0]);
    key.head = (key.head << 8) | static_cast<unsigned char>(bytes[size / 2]);
    key.head = (key.head << 8) | static_cast<unsigned char>(bytes[size - 1]);
  }
  return key;
}

// One multiplication per word, side by side: the walk hashes a key for
// nearly every sample, and the table of group names is small. The table takes
// the high bits, where every word bit has had its effect.
inline std::uint64_t hash_key(const TextKey& key) {
  return (key.head * 0x9e3779b97f4a7c15ULL) ^ (key.tail * 0xc2b2ae3d27d4eb4fULL) ^
         (key.size * 0x165667b19e3779f9ULL);
}

// Returns true when the two texts hold the same bytes; for long texts whose
// keys already matched.
inline bool same_text(std::string_view left, std::string_view right) {
  return left.size() == right.size() && std::memcmp(left.data(), right.data(), left.size()) == 0;
}

// The first and last eight bytes and the size of a text longer than
// TextKey::kLargestWhole: what a recently found group is recognised by before
// the bytes between are compared.
struct RecentKey {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint64_t size = 0;

  static constexpr std::size_t kSlots = 4096;

  static RecentKey of(std::string_view text) {
    RecentKey key{.size = text.size()};
    std::memcpy(&key.head, text.data(), 8);
    std::memcpy(&key.tail, text.data() + text.size() - 8, 8);
    return key;
  }

  std::size_t slot() const {
    return ((head * 0x9e3779b97f4a7c15ULL) ^ (tail * 0xc2b2ae3d27d4eb4fULL) ^ size) >> 52;
  }

  bool operator==(const RecentKey&) const = default;
};

static_assert(RecentKey::kSlots == std::size_t{1} << (64 - 52));

// Returns true when two texts of `size` bytes, more than 16, that share their
// first and last eight bytes hold the same bytes between them: eight bytes at
// a time, the last word overlapping the one before.
inline bool same_middle(const char* left, const char* right, std::size_t size) {
  for (std::size_t position = 8; position < size - 8; position += 8) {
    const std::size_t at = std::min(position, size - 16);
    std::uint64_t left_word = 0;
    std::uint64_t right_word = 0;
    std::memcpy(&left_word, left + at, 8);
    std::memcpy(&right_word, right + at, 8);
    if (left_word != right_word) return false;
  }
  return true;
}

// A map from a 64-bit number to a group position.
class NumberIndex {
 public:
  // Returns the position stored under `key`, or kNoGroup.
  std::uint32_t find(std::uint64_t key) const {
    if (slots_.empty()) return kNoGroup;
    for (std::size_t slot = mix64(key) & mask_;; slot = (slot + 1) & mask_) {
      const Slot& entry = slots_[slot];
      if (entry.group == kNoGroup || entry.key == key) return entry.group;
    }
  }

  // Stores `group` under `key`, which is not in the map yet.
  void insert(std::uint64_t key, std::uint32_t group) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(key, group);
    ++size_;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t group = kNoGroup;
  };

  void place(std::uint64_t key, std::uint32_t group) {
    std::size_t slot = mix64(key) & mask_;
    while (slots_[slot].group != kNoGroup) slot = (slot + 1) & mask_;
    slots_[slot] = {key, group};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (entry.group != kNoGroup) place(entry.key, entry.group);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// A map from a text to its group. A slot holds the text's key, so that short
// names are found without reading the group; long ones are confirmed against
// `name_of(group)`.
template <typename Group>
class TextIndex {
 public:
  // One entry: a text's key and its group.
  struct Slot {
    TextKey key;
    Group* group = nullptr;
  };

  // Returns the entry of the text with key `key`, or nullptr. The entry stays
  // where it is until the next insert().
  template <typename NameOf>
  const Slot* find(const TextKey& key, std::string_view text, const NameOf& name_of) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t slot = home(key);; slot = (slot + 1) & mask_) {
      const Slot& entry = slots_[slot];
      if (entry.group == nullptr) return nullptr;
      if (entry.key == key && (key.whole() || same_text(name_of(*entry.group), text))) {
        return &entry;
      }
    }
  }

  // Stores `group` under a text, by its key, that is not in the map yet, and
  // returns its entry.
  const Slot* insert(const TextKey& key, Group* group) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    ++size_;
    return place(key, group);
  }

 private:
  std::size_t home(const TextKey& key) const { return hash_key(key) >> shift_; }

  Slot* place(const TextKey& key, Group* group) {
    std::size_t slot = home(key);
    while (slots_[slot].group != nullptr) slot = (slot + 1) & mask_;
    slots_[slot] = {key, group};
    return &slots_[slot];
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    shift_ = 64 - std::countr_zero(slots_.size());
    for (const Slot& entry : old) {
      if (entry.group != nullptr) place(entry.key, entry.group);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;  // keeps the hash's top bits, one per power of two of the slots
  std::size_t size_ = 0;
};

}  // namespace quarn_profile::detail
