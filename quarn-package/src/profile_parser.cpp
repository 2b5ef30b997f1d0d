#include "profile_parser.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json_escape.hpp"
#include "json_number.hpp"
#include "utf8.hpp"

namespace quarn_package::detail {
namespace {

constexpr std::uint64_t kMax32 = UINT32_MAX;
constexpr std::uint64_t kMax64 = UINT64_MAX;

// How many containers are open at each level of the document, for the
// syntax state of a piece: none, the profile, its tile array, a tile, the
// tile's sample array.
constexpr std::size_t kInTop = 0;
constexpr std::size_t kInProfile = 1;
constexpr std::size_t kInTiles = 2;
constexpr std::size_t kInTile = 3;
constexpr std::size_t kInSamples = 4;

bool is_space(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

unsigned digit_at(const char* p) noexcept {
  return static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
}

// A number written the usual way ends at one of these.
bool ends_plain_number(char c) noexcept {
  return c == ',' || c == '}' || c == ']' || is_space(c);
}

// Returns the length of the well-formed UTF-8 sequence that starts with a
// byte of 0x80 or more at `p`, or 0. A sequence cut short by the end of the
// window meets the zero byte that follows it, which is no continuation byte.
std::size_t utf8_length(const char* p) noexcept {
  return utf8_sequence_length(reinterpret_cast<const unsigned char*>(p), SIZE_MAX);
}

// Returns a mask of the 16 bytes from `p` that end the plain run of a
// string: a quote, a backslash, a control character or a non-ASCII byte.
unsigned string_stops(const char* p) noexcept {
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

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

ProfileParser::ProfileParser(std::unique_ptr<ByteSource> source, std::uint64_t offset,
                             std::size_t block_size, ReadSignals& signals, std::size_t range)
    : window_(std::move(source), offset, block_size),
      p_(window_.begin()),
      end_(window_.end()),
      line_start_(p_),
      mark_(p_),
      mark_line_start_(p_),
      signals_(signals),
      range_(range) {}

TextPosition ProfileParser::position() const noexcept {
  return {newlines_, carried_columns_ + count_characters(line_start_, p_)};
}

void ProfileParser::continue_at(std::unique_ptr<ByteSource> source, std::uint64_t offset,
                                TextPosition position) {
  window_.restart(std::move(source), offset);
  p_ = end_ = line_start_ = mark_ = mark_line_start_ = window_.begin();
  newlines_ = position.newlines;
  carried_columns_ = position.columns;
}

// ------------------------------------------------------------------ pieces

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

// Skips whitespace, reading on as long as there is only whitespace, and
// marks the start of a piece in the given syntax state.
void ProfileParser::begin_piece(std::size_t depth, Expect expect) {
  skip_space();
  while (p_ == end_ && !window_.at_end_of_input()) {
    refill_from(p_);
    skip_space();
  }
  mark_ = p_;
  mark_newlines_ = newlines_;
  mark_line_start_ = line_start_;
  mark_carried_columns_ = carried_columns_;
  mark_depth_ = depth;
  mark_expect_ = expect;
  decoded_used_ = 0;
}

void ProfileParser::rewind() noexcept {
  p_ = mark_;
  newlines_ = mark_newlines_;
  line_start_ = mark_line_start_;
  carried_columns_ = mark_carried_columns_;
}

// Drops the bytes before `keep` (the line's characters among them are
// carried) and reads more.
void ProfileParser::refill_from(const char* keep) {
  carried_columns_ += count_characters(line_start_, keep);
  const std::uint64_t at = window_.offset_of(p_);
  const std::uint64_t kept = window_.offset_of(keep);
  window_.refill(keep);
  p_ = window_.at(at);
  end_ = window_.end();
  line_start_ = window_.at(kept);
}

// ------------------------------------------------------------------ document

void ProfileParser::read_document(TilesReader& tiles) {
  piece(kInTop, Expect::Document, [&] {
    if (p_ == end_ && window_.at_end_of_input() && window_.offset_of(p_) == 0) empty_input();
    open('{', Where{At::Top}, "an object");
  });
  unsigned seen = 0;
  bool first = true;
  while (true) {
    const std::size_t k = piece(kInProfile, first ? Expect::KeyOrClose : Expect::Key, [&] {
      if (first && close_if('}')) return kReportKeys.size();
      return read_key(kReportKeys, seen, Where{At::Top});
    });
    if (k == kReportKeys.size()) break;
    first = false;
    if (k == 0) {
      clock_hz_ = piece(kInProfile, Expect::Value, [&] {
        return read_unsigned(kMax64, 64, Where{At::Top, 0});
      });
      has_clock_ = true;
    } else {
      piece(kInProfile, Expect::Value, [&] { open('[', Where{At::Top, 1}, "an array"); });
      tiles.read_tiles(*this);
    }
    if (!piece(kInProfile, Expect::AfterValue, [&] { return next_member(); })) break;
  }
  require(kReportKeys, seen, Where{At::Top});
  piece(kInTop, Expect::AfterValue, [&] {
    if (p_ != end_) syntax_fault();
  });
}

TilesEnd ProfileParser::read_tiles(bool first, std::uint64_t stop, TileBatch& batch) {
  stop_ = stop;
  enum class Element { Tile, Stop, Close };
  bool at_first = first;
  while (true) {
    tile_index_ = batch.tile_count();
    const Element element = piece(kInTiles, at_first ? Expect::ValueOrClose : Expect::Value, [&] {
      if (at_first && close_if(']')) return Element::Close;
      const std::uint64_t at = window_.offset_of(p_);
      if (at >= stop_) {
        if (at == stop_) return Element::Stop;
        stop_ = kNoStop;
        passed_stop_ = true;
        signals_.stop_ranges_from(range_ + 1);
      }
      open('{', Where{At::Tile}, "an object");
      return Element::Tile;
    });
    if (element == Element::Stop) return TilesEnd::AtStop;
    if (element == Element::Close) break;

    TileProfile& tile = batch.open_tile();
    unsigned seen = 0;
    bool first_member = true;
    while (true) {
      const std::size_t k = piece(kInTile, first_member ? Expect::KeyOrClose : Expect::Key, [&] {
        if (first_member && close_if('}')) return kTileKeys.size();
        return read_key(kTileKeys, seen, Where{At::Tile});
      });
      if (k == kTileKeys.size()) break;
      first_member = false;
      if (k == 0) {
        tile.physical_tile = static_cast<std::uint32_t>(piece(kInTile, Expect::Value, [&] {
          return read_unsigned(kMax32, 32, Where{At::Tile, 0});
        }));
      } else {
        piece(kInTile, Expect::Value, [&] { open('[', Where{At::Tile, 1}, "an array"); });
        read_samples(tile.samples);
      }
      if (!piece(kInTile, Expect::AfterValue, [&] { return next_member(); })) break;
    }
    require(kTileKeys, seen, Where{At::Tile});
    batch.close_tile();
    if (!piece(kInTiles, Expect::AfterValue, [&] { return next_element(); })) break;
    at_first = false;
  }
  if (stop_ != kNoStop) {
    // The array ended before the stop: what follows it is no tile.
    stop_ = kNoStop;
    passed_stop_ = true;
    signals_.stop_ranges_from(range_ + 1);
  }
  return TilesEnd::AfterArray;
}

// ------------------------------------------------------------------ records

void ProfileParser::read_samples(std::vector<CycleSample>& samples) {
  // Tiles tend to be alike, so the previous tile's count is a cheap guess
  // that spares most of the regrowth of the one large list of a profile.
  samples.reserve(last_sample_count_);
  bool first = true;
  while (true) {
    if (signals_.stop_from.load(std::memory_order_relaxed) <= range_) throw ReadingCancelled{};
    begin_piece(kInSamples, first ? Expect::ValueOrClose : Expect::Value);
    const std::size_t before = samples.size();
    try {
      if (first && close_if(']')) break;
      sample_index_ = before;
      read_sample(samples.emplace_back());
      if (!next_element()) break;
    } catch (const NeedMore&) {
      if (samples.size() > before) samples.pop_back();
      rewind();
      refill_from(p_);
      continue;
    }
    first = false;
  }
  last_sample_count_ = samples.size();
}

void ProfileParser::read_sample(CycleSample& sample) {
  open('{', Where{At::Sample}, "an object");
  if (close_if('}')) require(kSampleKeys, 0, Where{At::Sample});
  unsigned seen = 0;
  do {
    switch (read_key(kSampleKeys, seen, Where{At::Sample})) {
      case 0:
        read_step(sample.step);
        break;
      case 1:
        sample.start_cycle =
            static_cast<std::uint32_t>(read_unsigned(kMax32, 32, Where{At::Sample, 1}));
        break;
      default:
        sample.end_cycle =
            static_cast<std::uint32_t>(read_unsigned(kMax32, 32, Where{At::Sample, 2}));
        break;
    }
  } while (next_member());
  require(kSampleKeys, seen, Where{At::Sample});
}

void ProfileParser::read_step(ProfileStep& step) {
  open('{', Where{At::Sample, 0}, "an object");
  if (close_if('}')) require(kStepKeys, 0, Where{At::Step});
  unsigned seen = 0;
  do {
    const std::size_t k = read_key(kStepKeys, seen, Where{At::Step});
    const Where where{At::Step, static_cast<std::uint8_t>(k)};
    switch (k) {
      case 0:
        step.local_index = static_cast<std::uint32_t>(read_unsigned(kMax32, 32, where));
        break;
      case 1:
        step.phase = static_cast<std::uint32_t>(read_unsigned(kMax32, 32, where));
        break;
      case 2:
        step.epoch = static_cast<std::uint32_t>(read_unsigned(kMax32, 32, where));
        break;
      case 3:
        step.operation.assign(read_string(where));
        break;
      case 4:
        step.kind = read_kind(where);
        break;
      case 5:
        step.kernel.assign(read_string(where));
        break;
      default:
        read_metadata(step.metadata);
        break;
    }
  } while (next_member());
  require(kStepKeys, seen, Where{At::Step});
}

void ProfileParser::read_metadata(std::vector<ProfileMetadata>& metadata) {
  open('[', Where{At::Step, 6}, "an array");
  if (close_if(']')) return;
  // The texts are gathered first so that the step's list is allocated
  // once at its exact size: millions of lists grown entry by entry would
  // allocate up to three times each and keep unused capacity.
  std::size_t count = 0;
  do {
    entry_index_ = count;
    open('{', Where{At::Entry}, "an object");
    std::string_view name;
    std::string_view value;
    unsigned seen = 0;
    if (!close_if('}')) {
      do {
        // The key is read first: in an assignment the right side would be.
        const std::size_t k = read_key(kMetadataKeys, seen, Where{At::Entry});
        (k == 0 ? name : value) = read_string(Where{At::Entry, static_cast<std::uint8_t>(k)});
      } while (next_member());
    }
    require(kMetadataKeys, seen, Where{At::Entry});
    if (count == entries_.size()) entries_.emplace_back();
    entries_[count++] = {name, value};
  } while (next_element());
  metadata.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ProfileMetadata& entry = metadata.emplace_back();
    entry.name.assign(entries_[i].first);
    entry.value.assign(entries_[i].second);
  }
}

// ------------------------------------------------------------------ structure

void ProfileParser::skip_space() noexcept {
  while (is_space(*p_)) {
    if (*p_ == '\n') {
      ++newlines_;
      line_start_ = p_ + 1;
      carried_columns_ = 0;
    }
    ++p_;
  }
}

// Opens an object or array; anything else is a value of the wrong type.
void ProfileParser::open(char bracket, Where where, std::string_view expected) {
  skip_space();
  if (*p_ != bracket) wrong_type(where, expected);
  ++p_;
}

// Moves past the closing bracket of an empty container just opened.
bool ProfileParser::close_if(char bracket) noexcept {
  skip_space();
  if (*p_ != bracket) return false;
  ++p_;
  return true;
}

// Moves past the ',' before another member (true) or the closing '}'.
bool ProfileParser::next_member() {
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
bool ProfileParser::next_element() {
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
std::uint64_t ProfileParser::read_unsigned(std::uint64_t max, int bits, Where where) {
  skip_space();
  const char* start = p_;
  std::uint64_t value = 0;
  unsigned digit = 0;
  // Nineteen digits cannot overflow 64 bits.
  while ((digit = digit_at(p_)) <= 9 && p_ - start < 19) {
    value = value * 10 + digit;
    ++p_;
  }
  if (p_ != start && (*start != '0' || p_ - start == 1) && ends_plain_number(*p_) && value <= max)
    return value;
  return read_odd_number(start, max, bits, where);
}

std::string_view ProfileParser::read_string(Where where) {
  skip_space();
  if (*p_ != '"') wrong_type(where, "a string");
  return read_string_body(++p_);
}

// Reads the rest of a string whose opening quote is just before `start`.
// One without escapes is returned in place; the rest are decoded into
// buffers that stay valid until the next piece.
std::string_view ProfileParser::read_string_body(const char* start) {
  while (true) {
    const unsigned stops = string_stops(p_);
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
    const std::size_t length = utf8_length(p_);
    if (length == 0) syntax_fault();
    p_ += length;
  }
}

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
      syntax_fault();
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++p_;
    } else {
      const std::size_t length = utf8_length(p_);
      if (length == 0) syntax_fault();
      out.append(p_, length);
      p_ += length;
    }
  }
}

// Decodes the escape at p_, a backslash; \u escapes must form a character
// (no unpaired surrogate).
void ProfileParser::read_escape(std::string& out) {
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

ProfileStepKind ProfileParser::read_kind(Where where) {
  const std::string_view text = read_string(where);
  if (text == "compute") return ProfileStepKind::Compute;
  if (text == "exchange") return ProfileStepKind::Exchange;
  content_fault(
      where, "unknown kind " + quote_for_message(text) + "; expected \"exchange\" or \"compute\"");
}

}  // namespace quarn_package::detail
