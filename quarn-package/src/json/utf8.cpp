/*
 * Walks a text sequence by sequence, passing ASCII bytes directly and judging the others by what
 * utf8_lead allows.
 */
#include "utf8.hpp"

namespace quarn_package::detail {

std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t available) noexcept {
  const Utf8Lead lead = utf8_lead(bytes[0]);
  const std::size_t length = lead.length;
  if (length == 0 || available < length) return 0;
  // This range refuses 0xED 0xA0, the start of a surrogate, as 0xA0 is above 0x9F.
  if (bytes[1] < lead.second_low || bytes[1] > lead.second_high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (bytes[k] < 0x80 || bytes[k] > 0xBF) return 0;
  }
  return length;
}

std::size_t first_invalid_utf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(bytes + i, size - i);
    // The offset is the sequence's first byte, even when a later one is at fault.
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

}  // namespace quarn_package::detail
