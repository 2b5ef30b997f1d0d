// The keys of each kind of object in a profile document, in the order the
// writer emits them: the one list that the reader matches, the writer writes
// and messages name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quarn_package::detail {

// The keys of one kind of object and which of them must be present (bit i
// for names[i]). Each key is also kept with its closing quote in 16 bytes
// with a mask, so that a key in the text is recognised with two masked
// comparisons of 8 bytes; a key written with an escape matches none.
template <std::size_t N>
struct KeySet {
  std::string_view object_name;  // for messages: "a step", "a tile", ...
  std::array<std::string_view, N> names;
  unsigned required;
  std::array<std::array<unsigned char, 16>, N> quoted{};
  std::array<std::array<unsigned char, 16>, N> masks{};

  // Every name is at most 15 bytes long.
  constexpr KeySet(std::string_view object, const std::array<std::string_view, N>& key_names,
                   unsigned required_keys)
      : object_name(object), names(key_names), required(required_keys) {
    for (std::size_t k = 0; k < N; ++k) {
      for (std::size_t i = 0; i < names[k].size(); ++i) {
        quoted[k][i] = static_cast<unsigned char>(names[k][i]);
        masks[k][i] = 0xFF;
      }
      quoted[k][names[k].size()] = '"';
      masks[k][names[k].size()] = 0xFF;
    }
  }

  static constexpr std::size_t size() noexcept { return N; }

  // Returns true when the text at `p`, which may be read 16 bytes on, is
  // names[k] followed by its closing quote.
  bool matches(std::size_t k, const char* p) const noexcept {
    std::uint64_t text[2];
    std::uint64_t word[2];
    std::uint64_t mask[2];
    std::memcpy(text, p, sizeof text);
    std::memcpy(word, quoted[k].data(), sizeof word);
    std::memcpy(mask, masks[k].data(), sizeof mask);
    return ((text[0] & mask[0]) ^ word[0]) == 0 && ((text[1] & mask[1]) ^ word[1]) == 0;
  }

  // Returns the index of a decoded key, or N for an unknown one.
  std::size_t find(std::string_view key) const noexcept {
    for (std::size_t k = 0; k < N; ++k) {
      if (names[k] == key) return k;
    }
    return N;
  }

  // "clock_hz, tiles": the keys as a message lists them.
  std::string listed() const {
    std::string text;
    for (std::string_view name : names) {
      if (!text.empty()) text += ", ";
      text += name;
    }
    return text;
  }
};

inline constexpr KeySet<2> kReportKeys{"a profile", {"clock_hz", "tiles"}, 0b11};
inline constexpr KeySet<2> kTileKeys{"a tile", {"physical_tile", "samples"}, 0b11};
inline constexpr KeySet<3> kSampleKeys{"a sample", {"step", "start_cycle", "end_cycle"}, 0b111};
inline constexpr KeySet<7> kStepKeys{
    "a step",
    {"local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata"},
    0b10010};
inline constexpr KeySet<2> kMetadataKeys{"a metadata entry", {"name", "value"}, 0b01};

}  // namespace quarn_package::detail
