/*
 * Builds JSON text in a string buffer and hands it to a stream in large pieces. JsonOut writes
 * only what it is told: commas, braces and nesting are the caller's to supply through raw(), while
 * string(), key() and the number writers produce well-formed tokens. The writers append first and
 * then let flush_if_full() decide, so a remainder below the threshold stays buffered until the
 * caller ends with flush(). Stream failures surface as exceptions from flush(), which means from
 * nearly any writer.
 */
#include "json_out.hpp"

#include <charconv>
#include <cmath>
#include <ios>
#include <ostream>

namespace quarn_pictures::detail {

namespace {

constexpr std::size_t kFlushAt = std::size_t{1} << 16;

// Returns the length of the valid UTF-8 sequence at the start of `text`, or 0
// when it is not one (overlong forms, surrogates and values past U+10FFFF are
// refused, as the encoding rules require).
std::size_t utf8_sequence_length(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC2 would otherwise compare as
  // negative. `text` must not be empty, as byte(0) is read unchecked.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // Bounds for the second byte alone, narrowed for four leads. For example ED A0 80 would spell
  // the surrogate U+D800, and is refused because A0 exceeds the limit of 9F set for ED.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only begin overlong forms and 80 to BF only continue a sequence, so all of
  // them fall through to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a truncated
  // sequence.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void append_unicode_escape(std::string& into, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  into += "\\u00";
  into += kHex[(value >> 4) & 0xF];
  into += kHex[value & 0xF];
}

}  // namespace

void append_json_string(std::string& into, std::string_view text, Escaping escaping) {
  const bool for_html = escaping == Escaping::ForHtml;
  into += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        // Skips one byte only, so that readable text after the damage is kept: E2 82 followed by
        // 'A' gives two replacement characters and then the A.
        into += "\\ufffd";
        ++i;
      } else {
        into.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        into += "\\\"";
        break;
      case '\\':
        into += "\\\\";
        break;
      case '\n':
        into += "\\n";
        break;
      case '\r':
        into += "\\r";
        break;
      case '\t':
        into += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        // Escaped this way, a text containing a closing script tag cannot end the element around
        // it, while a JSON parser still reads the same character.
        if (for_html) {
          append_unicode_escape(into, c);
        } else {
          into += static_cast<char>(c);
        }
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_unicode_escape(into, c);
        } else {
          into += static_cast<char>(c);
        }
    }
    ++i;
  }
  into += '"';
}

JsonOut::JsonOut(std::ostream& out, Escaping escaping) : out_(out), escaping_(escaping) {
  // The threshold is tested after appending, so the buffer may pass it; the extra room spares a
  // reallocation unless a single piece is long.
  buffer_.reserve(kFlushAt + 4096);
}

JsonOut& JsonOut::raw(std::string_view text) {
  buffer_.append(text);
  flush_if_full();
  return *this;
}

JsonOut& JsonOut::string(std::string_view text) {
  append_json_string(buffer_, text, escaping_);
  flush_if_full();
  return *this;
}

JsonOut& JsonOut::number(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits.
  char digits[24];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  buffer_.append(digits, result.ptr);
  flush_if_full();
  return *this;
}

JsonOut& JsonOut::number(double value) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(value)) return raw("null");
  char digits[32];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  buffer_.append(digits, result.ptr);
  flush_if_full();
  return *this;
}

JsonOut& JsonOut::key(std::string_view name) {
  string(name);
  buffer_ += ':';
  return *this;
}

// Splits whole nanoseconds with integer arithmetic, so no digit is lost to floating point: 5007
// becomes 5 and the fraction 007, written 5.007.
JsonOut& JsonOut::micros(std::uint64_t nanoseconds) {
  number(nanoseconds / 1000);
  const auto fraction = static_cast<unsigned>(nanoseconds % 1000);
  const char text[4] = {'.', static_cast<char>('0' + fraction / 100),
                        static_cast<char>('0' + fraction / 10 % 10),
                        static_cast<char>('0' + fraction % 10)};
  buffer_.append(text, 4);
  flush_if_full();
  return *this;
}

void JsonOut::flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  // Cleared before the check, so text whose write failed is not sent again by a later flush.
  buffer_.clear();
  if (!out_) throw std::ios_base::failure("could not write the output");
}

void JsonOut::flush_if_full() {
  if (buffer_.size() >= kFlushAt) flush();
}

}  // namespace quarn_pictures::detail
