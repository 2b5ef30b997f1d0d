// The compact writer's check that a tile's texts are valid UTF-8, cheap for ASCII texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarn_package/profile.hpp"
#include "utf8.hpp"

namespace quarn_package::detail::compact {

// The top bits of the text's bytes, ORed together: 0 when every byte is ASCII. A text of up to
// 16 bytes is read in at most two overlapping words, so that a sample's texts cost a few loads
// and no branch that depends on their contents.
inline std::uint64_t high_bits(std::string_view text) noexcept {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    std::uint64_t any = load_u64(bytes + size - 8);
    for (std::size_t at = 0; at + 8 < size; at += 8) any |= load_u64(bytes + at);
    return any & 0x8080808080808080ULL;
  }
  if (size >= 4) return (load_u32(bytes) | load_u32(bytes + size - 4)) & 0x80808080U;
  if (size == 0) return 0;
  // One to three bytes: the first, the middle and the last are all of them.
  return static_cast<unsigned char>(bytes[0] | bytes[size / 2] | bytes[size - 1]) & 0x80U;
}

inline bool valid_utf8(std::string_view text) noexcept {
  return high_bits(text) == 0 || first_invalid_utf8(text) == std::string_view::npos;
}

// Thrown when a text that enters a chunk's dictionary is not valid UTF-8.
struct InvalidText {};

[[noreturn]] inline void refuse_text(std::uint32_t physical_tile, std::size_t sample) {
  throw std::invalid_argument("tile " + std::to_string(physical_tile) + ", sample " +
                              std::to_string(sample) + ": the text is not valid UTF-8");
}

// Refuses a tile that holds a text that is not valid UTF-8, naming its first such sample. The
// texts are first scanned for any byte above 0x7f at all; only a tile that has one is checked
// sample by sample.
inline void check_texts(const TileProfile& tile) {
  std::uint64_t any = 0;
  for (const CycleSample& sample : tile.samples) {
    const ProfileStep& step = sample.step;
    any |= high_bits(step.operation) | high_bits(step.kernel);
    for (const ProfileMetadata& entry : step.metadata)
      any |= high_bits(entry.name) | high_bits(entry.value);
  }
  if (any == 0) return;
  for (std::size_t index = 0; index < tile.samples.size(); ++index) {
    const ProfileStep& step = tile.samples[index].step;
    bool valid = valid_utf8(step.operation) && valid_utf8(step.kernel);
    for (const ProfileMetadata& entry : step.metadata)
      valid = valid && valid_utf8(entry.name) && valid_utf8(entry.value);
    if (!valid) refuse_text(tile.physical_tile, index);
  }
}

}  // namespace quarn_package::detail::compact
