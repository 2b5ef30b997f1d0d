// The checks that a profile document passes as a whole before its content
// is judged: that every byte belongs to well-formed UTF-8, that no string
// holds a raw control character or runs to the end of the input, and whether
// the last byte that is not whitespace closes the top-level object. A fault
// found while reading gives way to these, whatever comes first, so the
// reader runs them over the rest of the input once it has found a fault.
#pragma once

#include <cstdint>

#include "text_position.hpp"

namespace quarn_package::detail {

class DocumentScan {
 public:
  // Starts at a place of the input outside any string and between UTF-8
  // sequences, whose position is `start`.
  explicit DocumentScan(TextPosition start) noexcept : position_(start) {}

  // Scans the next bytes of the input.
  void feed(const char* begin, const char* end) noexcept;
  // Ends the scan at the end of the input.
  void finish() noexcept;

  // The first byte that does not belong to a well-formed UTF-8 sequence (the
  // lead byte of a broken sequence) and its place.
  bool has_invalid_utf8() const noexcept { return invalid_utf8_; }
  unsigned char invalid_utf8_byte() const noexcept { return lead_; }
  const TextPosition& invalid_utf8_at() const noexcept { return lead_at_; }

  // A raw control character in a string, or a string open at the end. A
  // string runs from an unescaped quote to the next; a backslash escapes the
  // byte after it, in a string or not.
  bool has_string_fault() const noexcept { return string_fault_; }

  // The last byte that is not JSON whitespace, or 0 when there was none.
  char last_solid() const noexcept { return last_solid_; }

 private:
  void start_sequence(unsigned char lead) noexcept;
  bool feed_block(const char* p) noexcept;

  TextPosition position_;
  bool invalid_utf8_ = false;
  unsigned pending_ = 0;  // continuation bytes still due in the current sequence
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  unsigned char lead_ = 0;
  TextPosition lead_at_;
  bool in_string_ = false;
  bool escaped_ = false;
  bool string_fault_ = false;
  char last_solid_ = 0;
};

}  // namespace quarn_package::detail
