// The pieces that the profile parser reads on every sample, kept inline for
// the files that read the document and the samples: the retry of a piece cut
// by the end of the window, whitespace, brackets and separators, keys, plain
// numbers and strings without escapes. The rare forms are read elsewhere:
// escapes in string_escapes.cpp, odd numbers and keys in parser_faults.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "profile_parser.hpp"
#include "utf8.hpp"

namespace quarn_package::detail {

inline constexpr std::uint64_t kMax32 = UINT32_MAX;
inline constexpr std::uint64_t kMax64 = UINT64_MAX;

// How many containers are open at each level of the document, for the
// syntax state of a piece: none, the profile, its tile array, a tile, the
// tile's sample array.
inline constexpr std::size_t kInTop = 0;
inline constexpr std::size_t kInProfile = 1;
inline constexpr std::size_t kInTiles = 2;
inline constexpr std::size_t kInTile = 3;
inline constexpr std::size_t kInSamples = 4;

namespace parser_bytes {

inline bool is_space(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline unsigned digit_at(const char* p) noexcept {
  return static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
}

// A number written the usual way ends at one of these.
inline bool ends_plain_number(char c) noexcept {
  return c == ',' || c == '}' || c == ']' || is_space(c);
}

// Returns the length of the well-formed UTF-8 sequence that starts with a
// byte of 0x80 or more at `p`, or 0. A sequence cut short by the end of the
// window meets the zero byte that follows it, which is no continuation byte.
inline std::size_t utf8_length(const char* p) noexcept {
  return utf8_sequence_length(reinterpret_cast<const unsigned char*>(p), SIZE_MAX);
}

// Returns a mask of the 16 bytes from `p` that end the plain run of a
// string: a quote, a backslash, a control character or a non-ASCII byte.
inline unsigned string_stops(const char* p) noexcept {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Bytes of 0x80 and more are negative as signed bytes, so one signed
  // comparison finds both them and the control characters.
  const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                     _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) mask |= 1u << i;
  }
  return mask;
#endif
}

}  // namespace parser_bytes

// Reads one piece with `read`, from the first byte after any whitespace,
// and reads it again from there whenever it runs into the end of the window
// before the end of the input.
template <class Read>
auto ProfileParser::piece(std::size_t depth, Expect expect, Read&& read) {
  while (true) {
    begin_piece(depth, expect);
    try {
      return read();
    } catch (const NeedMore&) {
      rewind();
      refill_from(p_);
    }
  }
}

// ------------------------------------------------------------------ structure

inline void ProfileParser::skip_space() noexcept {
  while (parser_bytes::is_space(*p_)) {
    if (*p_ == '\n') {
      ++newlines_;
      line_start_ = p_ + 1;
      carried_columns_ = 0;
    }
    ++p_;
  }
}

// Opens an object or array; anything else is a value of the wrong type.
inline void ProfileParser::open(char bracket, Where where, std::string_view expected) {
  skip_space();
  if (*p_ != bracket) wrong_type(where, expected);
  ++p_;
}

// Moves past the closing bracket of an empty container just opened.
inline bool ProfileParser::close_if(char bracket) noexcept {
  skip_space();
  if (*p_ != bracket) return false;
  ++p_;
  return true;
}

// Moves past the ',' before another member (true) or the closing '}'.
inline bool ProfileParser::next_member() {
  skip_space();
  if (*p_ == ',') {
    ++p_;
    return true;
  }
  if (*p_ != '}') syntax_fault();
  ++p_;
  return false;
}

// Moves past the ',' before another element (true) or the closing ']'.
inline bool ProfileParser::next_element() {
  skip_space();
  if (*p_ == ',') {
    ++p_;
    return true;
  }
  if (*p_ != ']') syntax_fault();
  ++p_;
  return false;
}

// Reads `"key":` and returns the key's index, refusing unknown and repeated
// keys once the key and its colon are known to be well-formed. Keys usually
// come in the writer's order, so the first key not seen yet is tried first.
template <std::size_t N>
std::size_t ProfileParser::read_key(const KeySet<N>& keys, unsigned& seen, Where where) {
  skip_space();
  if (*p_ != '"') syntax_fault();
  ++p_;
  auto k = static_cast<std::size_t>(std::countr_one(seen));
  if (k >= N || !keys.matches(k, p_)) {
    k = 0;
    while (k < N && !keys.matches(k, p_)) ++k;
  }
  if (k < N) {
    p_ += keys.names[k].size() + 1;
  } else {
    k = read_spelled_key(keys.names.data(), N);
  }
  skip_space();
  if (*p_ != ':') syntax_fault();
  ++p_;
  if (k == N) unknown_key(keys.object_name, keys.listed(), where);
  const unsigned bit = 1u << k;
  if ((seen & bit) != 0) duplicate_key(keys.names[k], where);
  seen |= bit;
  return k;
}

// ------------------------------------------------------------------ values

// Reads a whole number of at most `max`. The usual form, plain digits
// followed by a delimiter, is read here; the rest is left to read_odd_number.
inline std::uint64_t ProfileParser::read_unsigned(std::uint64_t max, int bits, Where where) {
  skip_space();
  const char* start = p_;
  std::uint64_t value = 0;
  unsigned digit = 0;
  // Nineteen digits cannot overflow 64 bits.
  while ((digit = parser_bytes::digit_at(p_)) <= 9 && p_ - start < 19) {
    value = value * 10 + digit;
    ++p_;
  }
  if (p_ != start && (*start != '0' || p_ - start == 1) && parser_bytes::ends_plain_number(*p_) &&
      value <= max)
    return value;
  return read_odd_number(start, max, bits, where);
}

inline std::string_view ProfileParser::read_string(Where where) {
  skip_space();
  if (*p_ != '"') wrong_type(where, "a string");
  return read_string_body(++p_);
}

// Reads the rest of a string whose opening quote is just before `start`.
// One without escapes is returned in place; the rest are decoded into
// buffers that stay valid until the next piece.
inline std::string_view ProfileParser::read_string_body(const char* start) {
  while (true) {
    const unsigned stops = parser_bytes::string_stops(p_);
    if (stops == 0) {
      p_ += 16;
      continue;
    }
    p_ += std::countr_zero(stops);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      const std::string_view text(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return text;
    }
    if (c == '\\') return read_escaped(start);
    if (c < 0x20) syntax_fault();
    const std::size_t length = parser_bytes::utf8_length(p_);
    if (length == 0) syntax_fault();
    p_ += length;
  }
}

}  // namespace quarn_package::detail
