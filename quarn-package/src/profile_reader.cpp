#include "profile_reader.hpp"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "direct_reader.hpp"
#include "error_place.hpp"
#include "json_escape.hpp"
#include "json_number.hpp"
#include "json_syntax.hpp"
#include "quarn_package/profile_json.hpp"
#include "text_position.hpp"
#include "utf8.hpp"

namespace quarn_package::detail {
namespace {

namespace ondemand = simdjson::ondemand;

// The deepest a profile nests: profile, tiles, tile, samples, sample, step,
// metadata, metadata entry.
constexpr std::size_t kFormatDepth = 8;
// The parser indexes a document with 32-bit offsets.
constexpr std::size_t kMaxInputSize = 0xFFFFFFFF;

constexpr std::uint64_t kMax32 = UINT32_MAX;
constexpr std::uint64_t kMax64 = UINT64_MAX;

// The keys of one kind of object, in the order the writer emits them, and
// which of them must be present.
template <std::size_t N>
struct KeySet {
  std::string_view object_name;  // for messages: "a step", "a tile", ...
  std::array<std::string_view, N> keys;
  unsigned required;  // bit i set: keys[i] must be present

  // Returns the index of `key`, or N for an unknown key. Keys usually come
  // in the writer's order, so `hint`, the first key not seen yet in the
  // object, is tried first.
  std::size_t index_of(std::string_view key, std::size_t hint) const noexcept {
    if (hint < N && same(keys[hint], key)) return hint;
    for (std::size_t i = 0; i < N; ++i) {
      if (same(keys[i], key)) return i;
    }
    return N;
  }

  // Compares in line: keys are a few bytes long, shorter than the cost of
  // a call to memcmp.
  static bool same(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
};

constexpr KeySet<2> kReportKeys{"a profile", {"clock_hz", "tiles"}, 0b11};
constexpr KeySet<2> kTileKeys{"a tile", {"physical_tile", "samples"}, 0b11};
constexpr KeySet<3> kSampleKeys{"a sample", {"step", "start_cycle", "end_cycle"}, 0b111};
constexpr KeySet<7> kStepKeys{
    "a step", {"local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata"}, 0b10010};
constexpr KeySet<2> kMetadataKeys{"a metadata entry", {"name", "value"}, 0b01};

std::string_view trim_end(std::string_view token) noexcept {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  return token;
}

std::string_view type_name(ondemand::json_type type) noexcept {
  switch (type) {
    case ondemand::json_type::array: return "an array";
    case ondemand::json_type::object: return "an object";
    case ondemand::json_type::number: return "a number";
    case ondemand::json_type::string: return "a string";
    case ondemand::json_type::boolean: return "a boolean";
    case ondemand::json_type::null: return "null";
  }
  return "a value";
}

class Reader {
 public:
  Reader(const PaddedInput& input, std::string_view source) : input_(input), source_(source) {}

  ProfileReport read() {
    const std::string_view text = input_.view();
    if (text.empty()) throw ProfileError(std::string(source_) + ": line 1, column 1: the input is empty");
    if (text.size() > kMaxInputSize) {
      throw ProfileError(std::string(source_) + ": whole input: " + std::to_string(text.size()) +
                         " bytes is more than the " + std::to_string(kMaxInputSize) +
                         " bytes that one profile may take");
    }
    // Indexing the document checks its UTF-8 on the way, so a separate pass
    // over gigabytes of text is spared. Invalid UTF-8 is reported before any
    // other fault, as it makes the rest of the text meaningless.
    ondemand::document document;
    if (auto error = parser_.iterate(input_.data(), input_.size(), input_.capacity()).get(document)) {
      if (!simdjson::validate_utf8(text.data(), text.size())) fail_utf8(text);
      fail_syntax(error);
    }
    const Place top;
    ondemand::json_type type{};
    if (auto error = document.type().get(type)) fail_syntax(error);
    if (type != ondemand::json_type::object) {
      fail(top, "expected an object, found " + std::string(type_name(type)));
    }
    ondemand::object object;
    if (auto error = document.get_object().get(object)) fail_syntax(error);
    ProfileReport report;
    read_report(object, top, report);

    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS) fail_syntax(simdjson::TAPE_ERROR);
    return report;
  }

 private:
  void read_report(ondemand::object& object, const Place& place, ProfileReport& report) {
    unsigned seen = 0;
    for (auto result : object) {
      ondemand::field field;
      if (auto error = std::move(result).get(field)) fail_syntax(error);
      const std::string_view key = key_of(field);
      const std::size_t k = mark_key(kReportKeys, key, seen, place);
      const Place here = place.member(key);
      ondemand::value& value = field.value();
      switch (k) {
        case 0: report.clock_hz = unsigned_at(value, here, kMax64, 64); break;
        default: read_tiles(value, here, report.tiles); break;
      }
    }
    require_keys(kReportKeys, seen, place);
  }

  void read_tiles(ondemand::value& value, const Place& place, std::vector<TileProfile>& tiles) {
    ondemand::array array = array_at(value, place);
    std::size_t index = 0;
    for (auto result : array) {
      ondemand::value element;
      if (auto error = std::move(result).get(element)) fail_syntax(error);
      const Place here = place.element(index++);
      ondemand::object object = object_at(element, here);
      read_tile(object, here, tiles.emplace_back());
    }
  }

  void read_tile(ondemand::object& object, const Place& place, TileProfile& tile) {
    unsigned seen = 0;
    for (auto result : object) {
      ondemand::field field;
      if (auto error = std::move(result).get(field)) fail_syntax(error);
      const std::string_view key = key_of(field);
      const std::size_t k = mark_key(kTileKeys, key, seen, place);
      const Place here = place.member(key);
      ondemand::value& value = field.value();
      switch (k) {
        case 0: tile.physical_tile = static_cast<std::uint32_t>(unsigned_at(value, here, kMax32, 32)); break;
        default: read_samples(value, here, tile.samples); break;
      }
    }
    require_keys(kTileKeys, seen, place);
  }

  void read_samples(ondemand::value& value, const Place& place, std::vector<CycleSample>& samples) {
    ondemand::array array = array_at(value, place);
    // A tile's sample list is the one large list of a profile; tiles tend to
    // be alike, so the previous tile's count is a cheap guess that spares
    // most of the regrowth.
    samples.reserve(last_sample_count_);
    std::size_t index = 0;
    for (auto result : array) {
      ondemand::value element;
      if (auto error = std::move(result).get(element)) fail_syntax(error);
      const Place here = place.element(index++);
      ondemand::object object = object_at(element, here);
      read_sample(object, here, samples.emplace_back());
    }
    last_sample_count_ = samples.size();
  }

  void read_sample(ondemand::object& object, const Place& place, CycleSample& sample) {
    unsigned seen = 0;
    for (auto result : object) {
      ondemand::field field;
      if (auto error = std::move(result).get(field)) fail_syntax(error);
      const std::string_view key = key_of(field);
      const std::size_t k = mark_key(kSampleKeys, key, seen, place);
      const Place here = place.member(key);
      ondemand::value& value = field.value();
      switch (k) {
        case 0: {
          ondemand::object step = object_at(value, here);
          read_step(step, here, sample.step);
          break;
        }
        case 1: sample.start_cycle = static_cast<std::uint32_t>(unsigned_at(value, here, kMax32, 32)); break;
        default: sample.end_cycle = static_cast<std::uint32_t>(unsigned_at(value, here, kMax32, 32)); break;
      }
    }
    require_keys(kSampleKeys, seen, place);
  }

  void read_step(ondemand::object& object, const Place& place, ProfileStep& step) {
    unsigned seen = 0;
    for (auto result : object) {
      ondemand::field field;
      if (auto error = std::move(result).get(field)) fail_syntax(error);
      const std::string_view key = key_of(field);
      const std::size_t k = mark_key(kStepKeys, key, seen, place);
      const Place here = place.member(key);
      ondemand::value& value = field.value();
      switch (k) {
        case 0: step.local_index = static_cast<std::uint32_t>(unsigned_at(value, here, kMax32, 32)); break;
        case 1: step.phase = static_cast<std::uint32_t>(unsigned_at(value, here, kMax32, 32)); break;
        case 2: step.epoch = static_cast<std::uint32_t>(unsigned_at(value, here, kMax32, 32)); break;
        case 3: step.operation = text_at(value, here); break;
        case 4: step.kind = kind_at(value, here); break;
        case 5: step.kernel = text_at(value, here); break;
        default: read_metadata(value, here, step.metadata); break;
      }
    }
    require_keys(kStepKeys, seen, place);
  }

  void read_metadata(ondemand::value& value, const Place& place, std::vector<ProfileMetadata>& metadata) {
    ondemand::array array = array_at(value, place);
    // The entries are gathered in a reused list and then moved into the
    // step's own list in one allocation of the exact size: growing each
    // step's list entry by entry would allocate up to three times and leave
    // unused capacity in millions of lists.
    metadata_scratch_.clear();
    std::size_t index = 0;
    for (auto result : array) {
      ondemand::value element;
      if (auto error = std::move(result).get(element)) fail_syntax(error);
      const Place here = place.element(index++);
      ondemand::object object = object_at(element, here);
      ProfileMetadata& entry = metadata_scratch_.emplace_back();
      unsigned seen = 0;
      for (auto member : object) {
        ondemand::field field;
        if (auto error = std::move(member).get(field)) fail_syntax(error);
        const std::string_view key = key_of(field);
        const std::size_t k = mark_key(kMetadataKeys, key, seen, here);
        const Place at = here.member(key);
        (k == 0 ? entry.name : entry.value) = text_at(field.value(), at);
      }
      require_keys(kMetadataKeys, seen, here);
    }
    metadata.assign(std::make_move_iterator(metadata_scratch_.begin()), std::make_move_iterator(metadata_scratch_.end()));
  }

  // ---------------------------------------------------------------- keys

  // Returns the key of a member. Keys without escapes, which is all of the
  // format's own, are read in place.
  std::string_view key_of(ondemand::field& field) {
    const char* start = field.key().raw();
    const char* end = start;
    while (*end != '"' && *end != '\\') ++end;
    if (*end == '"') return {start, static_cast<std::size_t>(end - start)};
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) fail_syntax(error);
    return key;
  }

  // Records that `key` was seen in an object of `set`, refusing unknown and
  // repeated keys, and returns its index.
  template <std::size_t N>
  std::size_t mark_key(const KeySet<N>& set, std::string_view key, unsigned& seen, const Place& place) {
    const std::size_t k = set.index_of(key, static_cast<std::size_t>(std::countr_one(seen)));
    if (k == N) {
      std::string known;
      for (std::string_view name : set.keys) known += (known.empty() ? "" : ", ") + std::string(name);
      fail(place, "unknown key " + quote_for_message(key) + "; " + std::string(set.object_name) +
                      " has the keys " + known);
    }
    const unsigned bit = 1u << k;
    if ((seen & bit) != 0) fail(place, "duplicate key " + quote_for_message(key));
    seen |= bit;
    return k;
  }

  template <std::size_t N>
  void require_keys(const KeySet<N>& set, unsigned seen, const Place& place) {
    const unsigned missing = set.required & ~seen;
    if (missing == 0) return;
    for (std::size_t k = 0; k < N; ++k) {
      if ((missing & (1u << k)) != 0) fail(place, "missing required key " + quote_for_message(set.keys[k]));
    }
  }

  // ---------------------------------------------------------------- values

  ondemand::object object_at(ondemand::value& value, const Place& place) {
    const ondemand::json_type type = type_of(value);
    if (type != ondemand::json_type::object) wrong_type(value, type, place, "an object");
    ondemand::object object;
    if (auto error = value.get_object().get(object)) fail_syntax(error);
    return object;
  }

  ondemand::array array_at(ondemand::value& value, const Place& place) {
    const ondemand::json_type type = type_of(value);
    if (type != ondemand::json_type::array) wrong_type(value, type, place, "an array");
    ondemand::array array;
    if (auto error = value.get_array().get(array)) fail_syntax(error);
    return array;
  }

  std::uint64_t unsigned_at(ondemand::value& value, const Place& place, std::uint64_t max, int bits) {
    const std::string_view token = trim_end(value.raw_json_token());
    const char first = token.empty() ? '\0' : token.front();
    if (first != '-' && (first < '0' || first > '9')) wrong_type(value, type_of(value), place, "a number");
    const ParsedNumber number = parse_unsigned(token, max);
    if (number.fault == NumberFault::None) return number.value;
    if (number.fault == NumberFault::Malformed) fail_syntax(simdjson::NUMBER_ERROR);
    fail(place, number_fault_message(token, number.fault, bits));
  }

  // Returns a string value; it stays valid while the document is parsed.
  // Strings without escapes are read in place; the rest go through the
  // parser, which decodes and checks their escapes.
  std::string_view text_at(ondemand::value& value, const Place& place) {
    const char* quote = value.raw_json_token().data();
    if (*quote != '"') wrong_type(value, type_of(value), place, "a string");
    const char* start = quote + 1;
    const char* end = start;
    while (*end != '"' && *end != '\\') ++end;
    if (*end == '"') return {start, static_cast<std::size_t>(end - start)};
    std::string_view text;
    if (auto error = value.get_string().get(text)) fail_syntax(error);
    // An escaped lone surrogate would decode to bytes that are not UTF-8.
    if (!is_ascii(text) && first_invalid_utf8(text) != std::string_view::npos) fail_syntax(simdjson::STRING_ERROR);
    return text;
  }

  ProfileStepKind kind_at(ondemand::value& value, const Place& place) {
    const std::string_view text = text_at(value, place);
    if (text == "exchange") return ProfileStepKind::Exchange;
    if (text == "compute") return ProfileStepKind::Compute;
    fail(place, "unknown kind " + quote_for_message(text) + "; expected \"exchange\" or \"compute\"");
  }

  ondemand::json_type type_of(ondemand::value& value) {
    ondemand::json_type type{};
    if (auto error = value.type().get(type)) fail_syntax(error);
    return type;
  }

  // Refuses a value of the wrong type. A malformed scalar is reported as
  // malformed rather than as, say, "a boolean".
  [[noreturn]] void wrong_type(ondemand::value& value, ondemand::json_type found, const Place& place,
                               std::string_view expected) {
    const std::string_view token = trim_end(value.raw_json_token());
    const bool malformed =
        (found == ondemand::json_type::number && parse_unsigned(token, kMax64).fault == NumberFault::Malformed) ||
        (found == ondemand::json_type::boolean && token != "true" && token != "false") ||
        (found == ondemand::json_type::null && token != "null");
    if (malformed) fail_syntax(simdjson::TAPE_ERROR);
    fail(place, "expected " + std::string(expected) + ", found " + std::string(type_name(found)));
  }

  // ---------------------------------------------------------------- errors

  [[noreturn]] void fail(const Place& place, const std::string& problem) {
    throw ProfileError(std::string(source_) + ": " + render_place(place) + ": " + problem);
  }

  [[noreturn]] void fail_utf8(std::string_view text) {
    const std::size_t offset = first_invalid_utf8(text);
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[offset])));
    throw ProfileError(std::string(source_) + ": " + describe_position(text, offset) + ": invalid UTF-8 (byte " +
                       byte + ")");
  }

  // Reports malformed JSON. The parser knows that something is wrong but not
  // in words a person can act on; a plain syntax check finds the first fault
  // and its line and column.
  [[noreturn]] void fail_syntax(simdjson::error_code code) {
    const std::string_view text = input_.view();
    if (const auto fault = find_syntax_error(text, kFormatDepth)) {
      throw ProfileError(std::string(source_) + ": " + describe_position(text, fault->offset) + ": " +
                         fault->problem);
    }
    throw ProfileError(std::string(source_) + ": top level: malformed JSON (" + simdjson::error_message(code) + ")");
  }

  const PaddedInput& input_;
  std::string_view source_;
  ondemand::parser parser_;
  std::size_t last_sample_count_ = 0;
  std::vector<ProfileMetadata> metadata_scratch_;
};

}  // namespace

ProfileReport parse_padded(const PaddedInput& input, std::string_view source) {
  // The direct reader takes every valid profile in one pass; whatever it
  // gives up on is read again here, which finds and names the fault.
  if (std::optional<ProfileReport> report = read_direct(input)) return std::move(*report);
  return parse_padded_in_general(input, source);
}

ProfileReport parse_padded_in_general(const PaddedInput& input, std::string_view source) {
  return Reader(input, source).read();
}

}  // namespace quarn_package::detail
