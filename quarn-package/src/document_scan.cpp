/*
 * Checks a text's UTF-8 and its string state one byte at a time, over as many feed calls as the
 * text is cut into. The unfinished sequence, the escape and the open string live in members, so a
 * piece may end inside any of them. Call finish after the last piece, since only it faults what is
 * still open.
 */
#include "document_scan.hpp"

namespace quarn_package::detail {

void DocumentScan::start_sequence(unsigned char lead) noexcept {
  lead_ = lead;
  lead_at_ = position_;
  // The allowed range of the second byte narrows for the leads that could
  // otherwise encode overlong forms, surrogates or values past U+10FFFF.
  low_ = 0x80;
  high_ = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    pending_ = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    pending_ = 2;
    if (lead == 0xE0) low_ = 0xA0;
    // ED A0 80 would encode the surrogate U+D800, so after ED the second byte ends at 9F.
    if (lead == 0xED) high_ = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    pending_ = 3;
    if (lead == 0xF0) low_ = 0x90;
    if (lead == 0xF4) high_ = 0x8F;
  } else {
    invalid_utf8_ = true;
  }
}

void DocumentScan::feed(const char* begin, const char* end) noexcept {
  for (const char* p = begin; p < end && !invalid_utf8_; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (pending_ > 0) {
      if (byte < low_ || byte > high_) {
        invalid_utf8_ = true;
        return;
      }
      --pending_;
      // Only the second byte has a narrowed range; later ones take 80 to BF.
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
    if (byte != ' ' && byte != '\n' && byte != '\r' && byte != '\t') last_solid_ = *p;
    position_.advance(*p);
  }
}

void DocumentScan::finish() noexcept {
  if (pending_ > 0) invalid_utf8_ = true;
  if (in_string_) string_fault_ = true;
}

}  // namespace quarn_package::detail
