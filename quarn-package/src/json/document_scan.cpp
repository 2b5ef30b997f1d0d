/*
 * Checks UTF-8 and string state over a text fed in pieces, and tracks the position and the last
 * byte that is not a space. With SSE2, feed tries 16 bytes at once through feed_block and falls
 * back to single bytes where that refuses. Both paths update the same members, so they can
 * alternate at any byte; finish comes last and faults what is still open.
 */
#include "document_scan.hpp"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8.hpp"

namespace quarn_package::detail {
namespace {

bool is_space(unsigned char byte) noexcept {
  return byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t';
}

}  // namespace

void DocumentScan::start_sequence(unsigned char lead) noexcept {
  lead_ = lead;
  lead_at_ = position_;
  const Utf8Lead start = utf8_lead(lead);
  // Length 0 marks a byte that cannot lead a sequence; subtracting from it would not give a valid
  // count.
  pending_ = start.length == 0 ? 0 : start.length - 1;
  low_ = start.second_low;
  high_ = start.second_high;
  if (start.length == 0) invalid_utf8_ = true;
}

// Scans 16 bytes at `p` at once when they hold only ASCII and no
// backslash, which is most of a profile; returns false, having done
// nothing, otherwise.
bool DocumentScan::feed_block(const char* p) noexcept {
#if defined(__SSE2__)
  // A sequence or escape carried over from earlier bytes needs the byte path, as the masks below
  // ignore both.
  if (pending_ > 0 || escaped_) return false;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (_mm_movemask_epi8(bytes) != 0 ||
      _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))) != 0) {
    return false;
  }
  const auto mask = [&](char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
  };
  const unsigned quotes = mask('"');
  const auto controls =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))));
  const unsigned newlines = mask('\n');
  const unsigned spaces = mask(' ') | mask('\t') | mask('\r') | newlines;
  // Bit i of `inside` is set when byte i lies in a string: the quotes up
  // to it, its own included, are odd in number.
  unsigned inside = quotes;
  // Each shift doubles the reach of the running parity. Quotes at bytes 2 and 5 leave bits 2, 3
  // and 4 set in the low 16; bits above those are leftovers, masked off below.
  inside ^= inside << 1;
  inside ^= inside << 2;
  inside ^= inside << 4;
  inside ^= inside << 8;
  // A string open from before the block swaps inside and outside.
  if (in_string_) inside = ~inside;
  if ((controls & inside & 0xFFFF) != 0) string_fault_ = true;
  if ((std::popcount(quotes) & 1) != 0) in_string_ = !in_string_;
  const unsigned solid = ~spaces & 0xFFFF;
  // Picks the highest set bit: solid 0x0005 has 29 leading zeros, so byte 2 is the last solid one.
  if (solid != 0) last_solid_ = p[31 - std::countl_zero(solid)];
  if (newlines != 0) {
    position_.newlines += static_cast<unsigned>(std::popcount(newlines));
    // Counts the bytes after the last newline: one at byte 12 moves to bit 28, giving 3 columns.
    position_.columns = static_cast<unsigned>(std::countl_zero(newlines << 16));
  } else {
    position_.columns += 16;
  }
  return true;
#else
  (void)p;
  return false;
#endif
}

void DocumentScan::feed(const char* begin, const char* end) noexcept {
  for (const char* p = begin; p < end && !invalid_utf8_; ++p) {
    while (end - p >= 16 && feed_block(p)) p += 16;
    // Whole blocks may have used up the piece, and reading on would pass its end.
    if (p == end) break;
    const auto byte = static_cast<unsigned char>(*p);
    if (pending_ > 0) {
      if (byte < low_ || byte > high_) {
        invalid_utf8_ = true;
        return;
      }
      --pending_;
      low_ = 0x80;
      high_ = 0xBF;
    } else if (byte >= 0x80) {
      start_sequence(byte);
      if (invalid_utf8_) return;
    }
    if (escaped_) {
      escaped_ = false;
    } else if (byte == '\\') {
      escaped_ = true;
    } else if (byte == '"') {
      in_string_ = !in_string_;
    }
    if (in_string_ && byte < 0x20) string_fault_ = true;
    if (!is_space(byte)) last_solid_ = *p;
    position_.advance(*p);
  }
}

void DocumentScan::finish() noexcept {
  // A sequence still waiting for bytes was cut off by the end of the text.
  if (pending_ > 0) invalid_utf8_ = true;
  if (in_string_) string_fault_ = true;
}

}  // namespace quarn_package::detail
