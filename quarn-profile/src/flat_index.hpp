// Open-addressing maps from a group's key to its position in the group list.
// The walk looks a group up once per matching sample, so these keep their
// slots in one flat array (no node per entry, no pointer chasing) and hash
// with a few multiplications instead of a byte loop.
#pragma once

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

// Hashes a text. Short texts, the usual group names, take two loads and no
// loop; a load may overlap itself but never reads outside the text.
inline std::uint64_t hash_text(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (size >= 8) {
    std::uint64_t state = size * 0x9e3779b97f4a7c15ULL;
    std::size_t position = 0;
    for (; position + 8 < size; position += 8) {
      std::memcpy(&low, bytes + position, 8);
      state = mix64(state ^ low);
    }
    std::memcpy(&high, bytes + size - 8, 8);
    return mix64(state ^ high);
  }
  if (size >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + size - 4, 4);
    low = first;
    high = last;
  } else if (size > 0) {
    low = static_cast<unsigned char>(bytes[0]);
    low = (low << 8) | static_cast<unsigned char>(bytes[size / 2]);
    low = (low << 8) | static_cast<unsigned char>(bytes[size - 1]);
  }
  return mix64((high << 32 | low) ^ (size * 0x9e3779b97f4a7c15ULL));
}

// Returns true when the two texts hold the same bytes. Inline and without a
// library call, since the texts compared are usually a few bytes long.
inline bool same_text(std::string_view left, std::string_view right) {
  const std::size_t size = left.size();
  if (size != right.size()) return false;
  const char* a = left.data();
  const char* b = right.data();
  if (size >= 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    for (std::size_t position = 0; position + 8 < size; position += 8) {
      std::memcpy(&x, a + position, 8);
      std::memcpy(&y, b + position, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + size - 8, 8);
    std::memcpy(&y, b + size - 8, 8);
    return x == y;
  }
  if (size >= 4) {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
    std::uint32_t w = 0;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&z, a + size - 4, 4);
    std::memcpy(&w, b + size - 4, 4);
    return ((x ^ y) | (z ^ w)) == 0;
  }
  for (std::size_t position = 0; position < size; ++position) {
    if (a[position] != b[position]) return false;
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

// A map from a text to a group position. The texts themselves live with the
// groups; `name_of(position)` returns the one of a position.
class TextIndex {
 public:
  // Returns the position of the group named `name`, or kNoGroup.
  template <typename NameOf>
  std::uint32_t find(std::string_view name, std::uint64_t hash, const NameOf& name_of) const {
    if (slots_.empty()) return kNoGroup;
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Slot& entry = slots_[slot];
      if (entry.group == kNoGroup) return kNoGroup;
      if (entry.hash == hash && same_text(name_of(entry.group), name)) return entry.group;
    }
  }

  // Stores `group` under a name, with its hash, that is not in the map yet.
  void insert(std::uint64_t hash, std::uint32_t group) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(hash, group);
    ++size_;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t group = kNoGroup;
  };

  void place(std::uint64_t hash, std::uint32_t group) {
    std::size_t slot = hash & mask_;
    while (slots_[slot].group != kNoGroup) slot = (slot + 1) & mask_;
    slots_[slot] = {hash, group};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (entry.group != kNoGroup) place(entry.hash, entry.group);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quarn_profile::detail
