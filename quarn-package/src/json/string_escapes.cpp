// The profile parser's strings written with escapes, decoded into buffers
// that stay valid until the next piece; \u escapes must form a character.
#include <string>

#include "parser_pieces.hpp"

namespace quarn_package::detail {
namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cuts the code into six-bit groups behind a lead byte that tells the length: 0x20AC becomes 0xE2
// 0x82 0xAC. Surrogates must be ruled out by the caller, as read_escape does.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Copies the stretch from `start` to p_ as it stands, then decodes on to the closing quote and
// leaves p_ after it. Each string takes its own buffer, because the view returned points into it
// and a later string of the same piece must not overwrite it.
std::string_view ProfileParser::read_escaped(const char* start) {
  if (decoded_used_ == decoded_.size()) decoded_.emplace_back();
  std::string& out = decoded_[decoded_used_++];
  out.assign(start, p_);
  while (true) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return out;
    }
    if (c == '\\') {
      read_escape(out);
    } else if (c < 0x20) {
      // The loop relies on syntax_fault() not returning: p_ has not moved, so the same byte would
      // come up again.
      syntax_fault();
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++p_;
    } else {
      const std::size_t length = parser_bytes::utf8_length(p_);
      if (length == 0) syntax_fault();
      out.append(p_, length);
      p_ += length;
    }
  }
}

// Decodes the escape at p_, a backslash; \u escapes must form a character
// (no unpaired surrogate).
void ProfileParser::read_escape(std::string& out) {
  // Stops at the first byte that is not a hex digit, so nothing beyond it is read.
  const auto hex_unit = [&](const char* p) {
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(p[i]);
      if (digit < 0) syntax_fault();
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
  };
  const char kind = p_[1];
  switch (kind) {
    case '"':
      out += '"';
      break;
    case '\\':
      out += '\\';
      break;
    case '/':
      out += '/';
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'u': {
      unsigned code = hex_unit(p_ + 2);
      if (code >= 0xDC00 && code <= 0xDFFF) syntax_fault();  // a low surrogate alone
      if (code >= 0xD800 && code <= 0xDBFF) {
        // p_[7] is looked at only when p_[6] is a backslash.
        if (p_[6] != '\\' || p_[7] != 'u') syntax_fault();
        const unsigned low = hex_unit(p_ + 8);
        if (low < 0xDC00 || low > 0xDFFF) syntax_fault();
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        p_ += 6;
      }
      append_utf8(out, code);
      p_ += 6;
      return;
    }
    default:
      syntax_fault();
  }
  p_ += 2;
}

}  // namespace quarn_package::detail
