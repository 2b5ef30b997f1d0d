// The compact writer's dictionary of a chunk: each text's number, found by an open-addressing
// table keyed by the text's first words.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compact_format.hpp"

namespace quarn_package::detail::compact {

// The masks that keep the first `size` bytes of a text of up to 16 in its two words.
constexpr std::uint64_t low_mask(std::size_t size) noexcept {
  return size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
}
constexpr std::uint64_t high_mask(std::size_t size) noexcept {
  return size <= 8 ? 0 : low_mask(size - 8);
}
constexpr auto kMasks = [] {
  std::array<std::array<std::uint64_t, 2>, 17> masks{};
  for (std::size_t size = 0; size <= 16; ++size) masks[size] = {low_mask(size), high_mask(size)};
  return masks;
}();

// The numbers of a chunk's texts, by an open-addressing table whose slots hold a key of two
// words and the size: for a text of up to 16 bytes the key is the whole text (its bytes in two
// words, zero after its end), so that a lookup compares three numbers and never reads the
// dictionary; a longer text's key is its first and last eight bytes, and a match is confirmed
// against the dictionary.
class TextNumbers {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffffU;

  struct Key {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t hash = 0;
    std::uint32_t size = 0;
  };

  static Key key_of(std::string_view text) noexcept {
    const std::size_t size = text.size();
    if (size > 16) return long_key(text);
    char bytes[16] = {};
    std::memcpy(bytes, text.data(), size);
    return with_hash(load_u64(bytes), load_u64(bytes + 8), size);
  }

  // The key of a string, read without a branch on its size when it has at most 16 bytes:
  // libstdc++ keeps at least 16 bytes behind a string's data (its own buffer of 16, or a block
  // of more than 16 on the heap), so both words are read whole and masked to the text.
  [[gnu::always_inline]] static Key key_of(const std::string& text) noexcept {
#if defined(__GLIBCXX__)
    if constexpr (std::endian::native == std::endian::little) {
      const std::size_t size = text.size();
      if (size > 16) [[unlikely]]
        return long_key(text);
      const char* bytes = text.data();
      return with_hash(load_u64(bytes) & kMasks[size][0], load_u64(bytes + 8) & kMasks[size][1],
                       size);
    }
#endif
    return key_of(std::string_view(text));
  }

  // Returns the number of the text whose key is `key`, or kAbsent; `text_of` gives the text of
  // a number, to tell apart longer texts of one key.
  template <typename TextOf>
  [[gnu::always_inline]] std::uint32_t find(const Key& key, std::string_view text,
                                            const TextOf& text_of) const noexcept {
    for (std::size_t at = key.hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.number == kAbsent) return kAbsent;
      if (slot.first == key.first && slot.last == key.last && slot.size == key.size &&
          (key.size <= 16 || text_of(slot.number) == text)) {
        return slot.number;
      }
    }
  }

  // Adds a text known to be absent.
  void add(const Key& key, std::uint32_t number) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(key, number);
    ++count_;
  }

  void clear() {
    for (Slot& slot : slots_) slot.number = kAbsent;
    count_ = 0;
  }

 private:
  static Key long_key(std::string_view text) noexcept {
    return with_hash(load_u64(text.data()), load_u64(text.data() + text.size() - 8), text.size());
  }

  [[gnu::always_inline]] static Key with_hash(std::uint64_t first, std::uint64_t last,
                                              std::size_t size) noexcept {
    std::uint64_t hash = (first ^ size) * 0x9e3779b97f4a7c15ULL;
    hash = (hash ^ (hash >> 29U) ^ last) * 0xbf58476d1ce4e5b9ULL;
    return {.first = first,
            .last = last,
            .hash = hash ^ (hash >> 32U),
            .size = static_cast<std::uint32_t>(size)};
  }

  struct Slot {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint32_t size = 0;
    std::uint32_t number = kAbsent;
    std::uint64_t hash = 0;
  };

  void place(const Key& key, std::uint32_t number) {
    std::size_t at = key.hash & mask_;
    while (slots_[at].number != kAbsent) at = (at + 1) & mask_;
    slots_[at] = {
        .first = key.first, .last = key.last, .size = key.size, .number = number, .hash = key.hash};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number != kAbsent) {
        place({.first = slot.first, .last = slot.last, .hash = slot.hash, .size = slot.size},
              slot.number);
      }
    }
  }

  // Starts with one empty slot, so that a lookup needs no check for an empty table.
  std::vector<Slot> slots_ = std::vector<Slot>(1);
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace quarn_package::detail::compact
