#include "direct_reader.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8.hpp"

namespace quarn_package::detail {
namespace {

// The general reader refuses larger inputs with its own message.
constexpr std::size_t kMaxInputSize = 0xFFFFFFFF;

constexpr std::uint64_t kMax32 = UINT32_MAX;
constexpr std::uint64_t kMax64 = UINT64_MAX;

// How far ahead of the reader the text is fetched into the cache, in bytes.
constexpr std::size_t kPrefetchDistance = 2048;

// Thrown where the direct reader gives up; it never leaves this file.
struct GiveUp {};

[[noreturn]] void give_up() { throw GiveUp{}; }

// The keys of one kind of object, in the order the writer emits them, and
// which of them must be present (bit i for keys[i]). Each key is kept with
// its closing quote in 16 bytes with a mask, so that a key in the text is
// recognised with two masked comparisons of 8 bytes; a key written with an
// escape matches none and is left to the general reader.
template <std::size_t N>
struct Keys {
  std::array<std::string_view, N> names;
  unsigned required;
  std::array<std::array<unsigned char, 16>, N> quoted{};
  std::array<std::array<unsigned char, 16>, N> masks{};

  // Every name is at most 15 bytes long.
  constexpr Keys(const std::array<std::string_view, N>& key_names, unsigned required_keys)
      : names(key_names), required(required_keys) {
    for (std::size_t k = 0; k < N; ++k) {
      for (std::size_t i = 0; i < names[k].size(); ++i) {
        quoted[k][i] = static_cast<unsigned char>(names[k][i]);
        masks[k][i] = 0xFF;
      }
      quoted[k][names[k].size()] = '"';
      masks[k][names[k].size()] = 0xFF;
    }
  }

  // Returns true when the text at `p` is keys[k] and its closing quote.
  bool matches(std::size_t k, const char* p) const noexcept {
    std::uint64_t text[2];
    std::uint64_t word[2];
    std::uint64_t mask[2];
    std::memcpy(text, p, sizeof text);
    std::memcpy(word, quoted[k].data(), sizeof word);
    std::memcpy(mask, masks[k].data(), sizeof mask);
    return ((text[0] & mask[0]) ^ word[0]) == 0 && ((text[1] & mask[1]) ^ word[1]) == 0;
  }
};

constexpr Keys<2> kReportKeys{{"clock_hz", "tiles"}, 0b11};
constexpr Keys<2> kTileKeys{{"physical_tile", "samples"}, 0b11};
constexpr Keys<3> kSampleKeys{{"step", "start_cycle", "end_cycle"}, 0b111};
constexpr Keys<7> kStepKeys{{"local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata"}, 0b10010};
constexpr Keys<2> kMetadataKeys{{"name", "value"}, 0b01};

bool is_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Returns the length of the well-formed UTF-8 sequence that starts with a
// byte of 0x80 or more at `p`, or 0. A sequence cut short by the end of the
// input meets the zero byte that follows it, which is no continuation byte.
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
  const __m128i stops = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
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

// Returns the 16-bit unit of the four hex digits at `p`, or gives up.
unsigned hex_unit(const char* p) {
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit(p[i]);
    if (digit < 0) give_up();
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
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

// The later tiles of a large input, read by a second thread from `start`,
// the first member of a tile, through the end of the tile array.
struct Tail {
  const char* start = nullptr;
  std::vector<TileProfile> tiles;
  const char* end = nullptr;  // just past the ']' that closes the tile array
  bool gave_up = false;
  std::exception_ptr error;  // anything else the thread threw, such as std::bad_alloc
  std::jthread thread;       // declared last: it stops and joins before the rest goes
};

class DirectParser {
 public:
  // Reads from `at`; the whole input ends at `end`, followed by zero bytes.
  DirectParser(const char* at, const char* end, Tail* tail) noexcept : p_(at), end_(end), tail_(tail) {}

  ProfileReport read_document() {
    ProfileReport report;
    open('{');
    unsigned seen = 0;
    do {
      switch (read_key(kReportKeys, seen)) {
        case 0: report.clock_hz = read_unsigned(kMax64); break;
        default: read_tiles(report.tiles); break;
      }
    } while (next_member());
    require(kReportKeys, seen);
    skip_space();
    if (p_ != end_) give_up();
    if (tail_ != nullptr && !tail_taken_) give_up();
    return report;
  }

  // Reads tiles from the current position, the start of one, through the
  // ']' that closes their array; gives up between samples once `stop` is
  // requested, which happens when the rest of the document is not valid.
  void read_tile_elements(std::vector<TileProfile>& tiles, const std::stop_token& stop) {
    stop_ = &stop;
    do {
      read_tile(tiles.emplace_back());
    } while (next_element());
  }

  const char* position() const noexcept { return p_; }

 private:
  void read_tiles(std::vector<TileProfile>& tiles) {
    if (!open_array()) return;
    do {
      skip_space();
      if (tail_ != nullptr && p_ >= tail_->start) {
        if (p_ != tail_->start) give_up();
        take_tail(tiles);
        return;
      }
      read_tile(tiles.emplace_back());
    } while (next_element());
  }

  void take_tail(std::vector<TileProfile>& tiles) {
    tail_->thread.join();
    if (tail_->error) std::rethrow_exception(tail_->error);
    if (tail_->gave_up) give_up();
    tiles.insert(tiles.end(), std::make_move_iterator(tail_->tiles.begin()),
                 std::make_move_iterator(tail_->tiles.end()));
    p_ = tail_->end;
    tail_taken_ = true;
  }

  void read_tile(TileProfile& tile) {
    open('{');
    unsigned seen = 0;
    do {
      switch (read_key(kTileKeys, seen)) {
        case 0: tile.physical_tile = static_cast<std::uint32_t>(read_unsigned(kMax32)); break;
        default: read_samples(tile.samples); break;
      }
    } while (next_member());
    require(kTileKeys, seen);
  }

  void read_samples(std::vector<CycleSample>& samples) {
    if (!open_array()) return;
    // Tiles tend to be alike, so the previous tile's count is a cheap guess
    // that spares most of the regrowth of the one large list of a profile.
    samples.reserve(last_sample_count_);
    do {
      if (stop_ != nullptr && stop_->stop_requested()) give_up();
      prefetch_ahead();
      read_sample(samples.emplace_back());
    } while (next_element());
    last_sample_count_ = samples.size();
  }

  void read_sample(CycleSample& sample) {
    decoded_used_ = 0;
    open('{');
    unsigned seen = 0;
    do {
      switch (read_key(kSampleKeys, seen)) {
        case 0: read_step(sample.step); break;
        case 1: sample.start_cycle = static_cast<std::uint32_t>(read_unsigned(kMax32)); break;
        default: sample.end_cycle = static_cast<std::uint32_t>(read_unsigned(kMax32)); break;
      }
    } while (next_member());
    require(kSampleKeys, seen);
  }

  void read_step(ProfileStep& step) {
    open('{');
    unsigned seen = 0;
    do {
      switch (read_key(kStepKeys, seen)) {
        case 0: step.local_index = static_cast<std::uint32_t>(read_unsigned(kMax32)); break;
        case 1: step.phase = static_cast<std::uint32_t>(read_unsigned(kMax32)); break;
        case 2: step.epoch = static_cast<std::uint32_t>(read_unsigned(kMax32)); break;
        case 3: step.operation.assign(read_string()); break;
        case 4: step.kind = read_kind(); break;
        case 5: step.kernel.assign(read_string()); break;
        default: read_metadata(step.metadata); break;
      }
    } while (next_member());
    require(kStepKeys, seen);
  }

  void read_metadata(std::vector<ProfileMetadata>& metadata) {
    if (!open_array()) return;
    // The texts are gathered first so that the step's list is allocated
    // once at its exact size: millions of lists grown entry by entry would
    // allocate up to three times each and keep unused capacity.
    std::size_t count = 0;
    do {
      open('{');
      unsigned seen = 0;
      std::string_view name;
      std::string_view value;
      do {
        // The key is read first: in an assignment the right side would be.
        std::string_view& text = read_key(kMetadataKeys, seen) == 0 ? name : value;
        text = read_string();
      } while (next_member());
      require(kMetadataKeys, seen);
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

  // Asks for the text some way ahead of the reader. The file's pages are
  // scattered in memory, and the processor's own prefetching stops at the
  // end of each one, so without this the reader waits for memory at the
  // start of every page.
  void prefetch_ahead() noexcept {
    const char* const wanted = p_ + kPrefetchDistance;
    if (prefetched_ < p_) prefetched_ = p_;
    while (prefetched_ < wanted) {
      __builtin_prefetch(prefetched_);
      prefetched_ += 64;
    }
  }

  // ---------------------------------------------------------------- structure

  void skip_space() noexcept {
    while (is_space(*p_)) ++p_;
  }

  void open(char bracket) {
    skip_space();
    if (*p_ != bracket) give_up();
    ++p_;
  }

  // Opens an array; returns false, past its ']', when it is empty.
  bool open_array() {
    open('[');
    skip_space();
    if (*p_ != ']') return true;
    ++p_;
    return false;
  }

  // Moves past the ',' before another member (true) or the closing '}'.
  bool next_member() {
    skip_space();
    if (*p_ == ',') {
      ++p_;
      return true;
    }
    if (*p_ != '}') give_up();
    ++p_;
    return false;
  }

  // Moves past the ',' before another element (true) or the closing ']'.
  bool next_element() {
    skip_space();
    if (*p_ == ',') {
      ++p_;
      return true;
    }
    if (*p_ != ']') give_up();
    ++p_;
    return false;
  }

  // Reads `"key":` and returns the key's index, refusing unknown and
  // repeated keys. Keys usually come in the writer's order, so the first
  // key not seen yet is tried first.
  template <std::size_t N>
  std::size_t read_key(const Keys<N>& keys, unsigned& seen) {
    skip_space();
    if (*p_ != '"') give_up();
    ++p_;
    std::size_t k = static_cast<std::size_t>(std::countr_one(seen));
    if (k >= N || !keys.matches(k, p_)) {
      k = 0;
      while (k < N && !keys.matches(k, p_)) ++k;
      if (k == N) give_up();
    }
    const unsigned bit = 1u << k;
    if ((seen & bit) != 0) give_up();
    seen |= bit;
    p_ += keys.names[k].size() + 1;
    skip_space();
    if (*p_ != ':') give_up();
    ++p_;
    return k;
  }

  template <std::size_t N>
  static void require(const Keys<N>& keys, unsigned seen) {
    if ((keys.required & ~seen) != 0) give_up();
  }

  // ---------------------------------------------------------------- values

  // Reads a whole number of at most `max` written with plain digits.
  std::uint64_t read_unsigned(std::uint64_t max) {
    skip_space();
    const char* start = p_;
    std::uint64_t value = 0;
    unsigned digit = 0;
    // Nineteen digits cannot overflow 64 bits; a twentieth is checked.
    while ((digit = digit_at(p_)) <= 9 && p_ - start < 19) {
      value = value * 10 + digit;
      ++p_;
    }
    if (p_ == start || (*start == '0' && p_ - start > 1)) give_up();  // no digits, or a leading zero
    if (digit <= 9) {
      if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value)) give_up();
      ++p_;
      if (digit_at(p_) <= 9) give_up();
    }
    if (value > max) give_up();
    return value;
  }

  static unsigned digit_at(const char* p) noexcept {
    return static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
  }

  ProfileStepKind read_kind() {
    const std::string_view text = read_string();
    if (text == "compute") return ProfileStepKind::Compute;
    if (text == "exchange") return ProfileStepKind::Exchange;
    give_up();
  }

  // Reads a string. One without escapes is returned in place; the rest are
  // decoded into buffers that stay valid until the next sample.
  std::string_view read_string() {
    skip_space();
    if (*p_ != '"') give_up();
    const char* start = ++p_;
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
      if (c < 0x20) give_up();
      const std::size_t length = utf8_length(p_);
      if (length == 0) give_up();
      p_ += length;
    }
  }

  std::string_view read_escaped(const char* start) {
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
        give_up();
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++p_;
      } else {
        const std::size_t length = utf8_length(p_);
        if (length == 0) give_up();
        out.append(p_, length);
        p_ += length;
      }
    }
  }

  void read_escape(std::string& out) {
    const char kind = p_[1];
    p_ += 2;
    switch (kind) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: give_up();
    }
    unsigned code = hex_unit(p_);
    p_ += 4;
    if (code >= 0xDC00 && code <= 0xDFFF) give_up();  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (p_[0] != '\\' || p_[1] != 'u') give_up();
      const unsigned low = hex_unit(p_ + 2);
      if (low < 0xDC00 || low > 0xDFFF) give_up();
      p_ += 6;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
  }

  const char* p_;
  const char* end_;
  Tail* tail_;
  bool tail_taken_ = false;
  const std::stop_token* stop_ = nullptr;
  const char* prefetched_ = nullptr;  // the text before it has been asked for
  std::size_t last_sample_count_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> entries_;  // one step's metadata
  std::deque<std::string> decoded_;  // a deque: the texts must not move as it grows
  std::size_t decoded_used_ = 0;
};

// Returns the start of a tile past the middle of the text, or nullptr. An
// object whose first key is "physical_tile" is a tile in any valid profile:
// inside a string, the quote after the '{' and spaces would end the string
// and leave the bare word physical_tile, which no valid document holds. If
// the text is not valid after all, reading it gives up.
const char* find_tile_start(std::string_view text) noexcept {
  constexpr std::string_view kKey = "\"physical_tile\"";
  std::size_t from = text.size() / 2;
  while (true) {
    const std::size_t found = text.find(kKey, from);
    if (found == std::string_view::npos) return nullptr;
    std::size_t before = found;
    while (before > 0 && is_space(text[before - 1])) --before;
    if (before > 0 && text[before - 1] == '{') return text.data() + before - 1;
    from = found + 1;
  }
}

void read_tail(Tail& tail, const char* end, const std::stop_token& stop) {
  try {
    DirectParser parser(tail.start, end, nullptr);
    parser.read_tile_elements(tail.tiles, stop);
    tail.end = parser.position();
  } catch (const GiveUp&) {
    tail.gave_up = true;
  } catch (...) {
    tail.error = std::current_exception();
  }
}

}  // namespace

std::optional<ProfileReport> read_direct(const PaddedInput& input, std::size_t parallel_from) {
  const std::string_view text = input.view();
  if (text.empty() || text.size() > kMaxInputSize) return std::nullopt;
  const char* end = text.data() + text.size();
  Tail tail;
  if (text.size() >= parallel_from && std::thread::hardware_concurrency() >= 2) {
    tail.start = find_tile_start(text);
  }
  if (tail.start != nullptr) {
    try {
      tail.thread = std::jthread([&tail, end](const std::stop_token& stop) { read_tail(tail, end, stop); });
    } catch (const std::system_error&) {
      tail.start = nullptr;  // no thread to be had: one reads it all
    }
  }
  try {
    DirectParser parser(text.data(), end, tail.start != nullptr ? &tail : nullptr);
    return parser.read_document();
  } catch (const GiveUp&) {
    return std::nullopt;
  }
}

}  // namespace quarn_package::detail
