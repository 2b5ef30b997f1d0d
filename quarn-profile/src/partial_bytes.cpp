// The encoding of a partial query: a magic text and a format version, the
// body, and a checksum of everything before it. Numbers are little-endian and
// of fixed width, but for a group's tiles, phases and durations, which are
// most of the bytes: those are varints (LEB128, in their shortest form, so
// that an encoding has one spelling). A text or a list is its length, then
// its items. A group's durations have one spelling too (DurationSpelling),
// whatever the order and the form the group held them in.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "flat_index.hpp"
#include "listing.hpp"
#include "number_ranges.hpp"
#include "partial_state.hpp"
#include "quarn_codec/varint.hpp"

namespace quarn_profile::detail {

namespace {

constexpr std::string_view kMagic = "QRNPART\n";
constexpr std::uint32_t kVersion = 4;
constexpr std::size_t kHeaderBytes = kMagic.size() + 4;
constexpr std::size_t kChecksumBytes = 8;

// A 64-bit checksum over the bytes, eight at a time: any change of the bytes
// changes it but with a chance of 2^-64.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t state = mix64(bytes.size() ^ 0x5175617274696175ULL);
  std::size_t position = 0;
  for (; position + 8 <= bytes.size(); position += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + position, 8);
    state = mix64(state ^ word) + position;
  }
  std::uint64_t tail = 0;
  for (std::size_t shift = 0; position < bytes.size(); ++position, shift += 8) {
    tail |= std::uint64_t{static_cast<unsigned char>(bytes[position])} << shift;
  }
  return mix64(state ^ tail ^ 0x9e3779b97f4a7c15ULL);
}

class Writer {
 public:
  std::string& bytes() { return bytes_; }

  void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void u32(std::uint32_t value) { fixed(value, 4); }
  void u64(std::uint64_t value) { fixed(value, 8); }
  void varint(std::uint64_t value) {
    char bytes[quarn_package::detail::kMaxVarintBytes];
    const char* const end = quarn_package::detail::write_varint(bytes, value);
    bytes_.append(bytes, static_cast<std::size_t>(end - bytes));
  }
  void text(std::string_view value) {
    u64(value.size());
    bytes_.append(value);
  }
  void optional_text(const std::optional<std::string>& value) {
    u8(value.has_value());
    if (value) text(*value);
  }
  void optional_u64(const std::optional<std::uint64_t>& value) {
    u8(value.has_value());
    if (value) u64(*value);
  }
  void numbers(const std::set<std::uint32_t>& values) {
    u64(values.size());
    for (const std::uint32_t value : values) u32(value);
  }
  void ranges(const std::vector<NumberRange>& values) {
    u64(values.size());
    for (const NumberRange& range : values) {
      u32(range.first);
      u32(range.last);
    }
  }
  void pairs(const std::map<std::string, std::string>& entries) {
    u64(entries.size());
    for (const auto& [name, value] : entries) {
      text(name);
      text(value);
    }
  }

 private:
  void fixed(std::uint64_t value, int width) {
    for (int byte = 0; byte < width; ++byte)
      bytes_.push_back(static_cast<char>(value >> (8 * byte)));
  }

  std::string bytes_;
};

[[noreturn]] void fail(const std::string& problem) {
  throw std::invalid_argument("not a partial query encoding: " + problem);
}

[[noreturn]] void bad_number(quarn_package::detail::VarintFault fault, const char* what) {
  using quarn_package::detail::VarintFault;
  std::string problem;
  if (fault == VarintFault::CutShort) {
    problem.append("cut short in ").append(what);
  } else {
    problem.append(what).append(fault == VarintFault::NotShortest
                                    ? " holds a number not in its shortest form"
                                    : " holds a number past 64 bits");
  }
  fail(problem);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool at_end() const { return rest_.empty(); }

  std::uint8_t u8(const char* what) { return static_cast<std::uint8_t>(fixed(1, what)); }
  std::uint32_t u32(const char* what) { return static_cast<std::uint32_t>(fixed(4, what)); }
  std::uint64_t u64(const char* what) { return fixed(8, what); }
  std::uint64_t varint(const char* what) {
    std::uint64_t value = 0;
    const quarn_package::detail::VarintFault fault =
        quarn_package::detail::read_varint(rest_, value);
    if (fault != quarn_package::detail::VarintFault::None) bad_number(fault, what);
    return value;
  }
  std::uint32_t varint32(const char* what) {
    const std::uint64_t value = varint(what);
    if (value > UINT32_MAX) fail(std::string(what) + " holds a number past 32 bits");
    return static_cast<std::uint32_t>(value);
  }
  bool flag(const char* what) {
    const std::uint8_t value = u8(what);
    if (value > 1) fail(std::string(what) + " is neither present nor absent");
    return value == 1;
  }
  std::string text(const char* what) {
    const std::uint64_t size = u64(what);
    if (size > rest_.size()) fail(std::string(what) + " runs past the end (cut short?)");
    std::string value(rest_.substr(0, static_cast<std::size_t>(size)));
    rest_.remove_prefix(static_cast<std::size_t>(size));
    return value;
  }
  std::optional<std::string> optional_text(const char* what) {
    if (!flag(what)) return std::nullopt;
    return text(what);
  }
  std::optional<std::uint64_t> optional_u64(const char* what) {
    if (!flag(what)) return std::nullopt;
    return u64(what);
  }
  // Reads a list's length, each item taking at least `item_bytes`.
  std::uint64_t count(std::size_t item_bytes, const char* what) {
    return fits(u64(what), item_bytes, what);
  }
  // The same for a length written as a varint.
  std::uint64_t varint_count(std::size_t item_bytes, const char* what) {
    return fits(varint(what), item_bytes, what);
  }
  std::set<std::uint32_t> numbers(const char* what) {
    std::set<std::uint32_t> values;
    const std::uint64_t size = count(4, what);
    for (std::uint64_t index = 0; index < size; ++index) {
      const std::uint32_t value = u32(what);
      if (!values.empty() && value <= *values.rbegin()) fail(std::string(what) + " out of order");
      values.insert(values.end(), value);
    }
    return values;
  }
  // Ranges in their one spelling (number_ranges.hpp): ascending, disjoint, not adjacent.
  std::vector<NumberRange> ranges(const char* what) {
    std::vector<NumberRange> values;
    const std::uint64_t size = count(8, what);
    values.reserve(static_cast<std::size_t>(size));
    for (std::uint64_t index = 0; index < size; ++index) {
      const std::uint32_t first = u32(what);
      values.push_back({.first = first, .last = u32(what)});
    }
    if (!is_canonical(values))
      fail(std::string(what) + " are out of order, overlap, touch or are empty");
    return values;
  }
  std::map<std::string, std::string> pairs(const char* what) {
    std::map<std::string, std::string> entries;
    const std::uint64_t size = count(16, what);
    for (std::uint64_t index = 0; index < size; ++index) {
      std::string name = text(what);
      std::string value = text(what);
      if (!entries.emplace(std::move(name), std::move(value)).second) {
        fail(std::string(what) + " repeats a name");
      }
    }
    return entries;
  }

 private:
  std::uint64_t fixed(std::size_t width, const char* what) {
    if (rest_.size() < width) fail(std::string("cut short in ") + what);
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < width; ++byte) {
      value |= std::uint64_t{static_cast<unsigned char>(rest_[byte])} << (8 * byte);
    }
    rest_.remove_prefix(width);
    return value;
  }

  std::uint64_t fits(std::uint64_t size, std::size_t item_bytes, const char* what) const {
    if (size > rest_.size() / item_bytes)
      fail(std::string(what) + " has more items than bytes left");
    return size;
  }

  std::string_view rest_;
};

void write_query(Writer& out, const Query& query) {
  out.u32(static_cast<std::uint32_t>(query.group_by));
  out.u32(static_cast<std::uint32_t>(query.sort_by));
  out.u8(query.kind.has_value());
  if (query.kind) out.u32(static_cast<std::uint32_t>(*query.kind));
  out.optional_text(query.kernel);
  out.optional_text(query.operation_contains);
  out.numbers(query.tiles);
  out.ranges(query.tile_ranges);
  out.numbers(query.phases);
  out.ranges(query.phase_ranges);
  out.u64(query.metadata.size());
  for (const MetadataFilter& filter : query.metadata) {
    out.text(filter.name);
    out.optional_text(filter.value);
  }
  out.optional_u64(query.at_offset);
  out.optional_u64(query.limit);
  out.u64(query.sample_limit);
  out.optional_u64(query.window_from);
  out.optional_u64(query.window_to);
  out.u8(query.clip);
  out.text(query.group_metadata);
  out.u64(query.percentiles.size());
  for (const std::uint32_t percentage : query.percentiles) out.u32(percentage);
  out.u8(query.histogram);
  out.u32(query.sort_percentile);
  out.u8(query.reverse);
}

Query read_query(Reader& in) {
  Query query;
  // Enumerations keep whatever value they were given: the engine reads an
  // unknown one as the default.
  query.group_by = static_cast<GroupBy>(static_cast<int>(in.u32("the grouping")));
  query.sort_by = static_cast<SortBy>(static_cast<int>(in.u32("the order")));
  if (in.flag("the kind filter"))
    query.kind = static_cast<StepKind>(static_cast<int>(in.u32("the kind filter")));
  query.kernel = in.optional_text("the kernel filter");
  query.operation_contains = in.optional_text("the operation filter");
  query.tiles = in.numbers("the tile filter");
  query.tile_ranges = in.ranges("the tile ranges");
  query.phases = in.numbers("the phase filter");
  query.phase_ranges = in.ranges("the phase ranges");
  const std::uint64_t filters = in.count(9, "the metadata filters");
  for (std::uint64_t index = 0; index < filters; ++index) {
    MetadataFilter& filter = query.metadata.emplace_back();
    filter.name = in.text("a metadata filter");
    filter.value = in.optional_text("a metadata filter");
  }
  query.at_offset = in.optional_u64("the instant");
  query.limit = in.optional_u64("the group limit");
  query.sample_limit = in.u64("the sample limit");
  query.window_from = in.optional_u64("the window's start");
  query.window_to = in.optional_u64("the window's end");
  query.clip = in.flag("the clip");
  query.group_metadata = in.text("the metadata grouped by");
  const std::uint64_t percentiles = in.count(4, "the percentiles");
  for (std::uint64_t index = 0; index < percentiles; ++index) {
    const std::uint32_t percentage = in.u32("the percentiles");
    // The summary trusts each to lie in (0, 100%].
    if (percentage == 0 || percentage > 100'000) fail("a percentile is out of range");
    query.percentiles.push_back(percentage);
  }
  query.histogram = in.flag("the histogram");
  query.sort_percentile = in.u32("the percentile ordered by");
  query.reverse = in.flag("the reversed order");
  return query;
}

constexpr std::uint8_t kCounted = 0;
constexpr std::uint8_t kListed = 1;

// The one spelling of a group's durations, which depends on their values
// alone: ascending, either counted (each distinct value once, then its
// count) or listed (every value, repeats side by side), whichever takes fewer
// bytes, counted on a tie. Counts are 32-bit: a group of 2^32 - 1 values or
// more is listed. The encoder adds the distinct values to choose the form,
// the decoder to check the form it read.
class DurationSpelling {
 public:
  void add(std::uint32_t value, std::uint64_t count) {
    const std::uint64_t value_bytes = quarn_package::detail::varint_size(value);
    counted_bytes_ += value_bytes + quarn_package::detail::varint_size(count);
    listed_bytes_ += value_bytes * count;
    size_ += count;
  }

  bool counted() const { return size_ < UINT32_MAX && counted_bytes_ <= listed_bytes_; }

 private:
  std::uint64_t counted_bytes_ = 0;
  std::uint64_t listed_bytes_ = 0;
  std::uint64_t size_ = 0;
};

// Sorts `items` by the 32-bit `key` of each, least significant digit first
// and stably: a pass of 11 bits for each digit up to the largest key's top
// bit, three at most, so that millions of listed durations sort in a few
// passes over them rather than in n log n comparisons. `spare` holds as many
// items; returns the span, `items` or `spare`, that holds them sorted.
template <typename Item, typename Key>
std::span<Item> sort_by_digits(std::span<Item> items, std::span<Item> spare, const Key& key) {
  constexpr int kDigitBits = 11;
  constexpr std::uint32_t kDigitMask = (1U << kDigitBits) - 1;
  std::uint32_t largest = 0;
  for (const Item& item : items) largest = std::max(largest, key(item));
  const auto bits = static_cast<int>(std::bit_width(largest));
  for (int shift = 0; shift < bits; shift += kDigitBits) {
    std::array<std::size_t, kDigitMask + 1> next{};  // counts, then where each digit goes
    for (const Item& item : items) ++next[(key(item) >> shift) & kDigitMask];
    std::size_t start = 0;
    for (std::size_t& slot : next) start += std::exchange(slot, start);
    for (const Item& item : items) spare[next[(key(item) >> shift) & kDigitMask]++] = item;
    std::swap(items, spare);
  }
  return items;
}

// A group's durations in ascending order, each distinct value once with its
// count: the counted values sorted by value, merged as they are visited with
// the listed ones, which are tallied in a table indexed by value when the
// largest value is below four times their number, and sorted otherwise. The
// copies live in working memory: fresh pages for millions of values would
// cost more to touch than to fill.
class AscendingDurations {
 public:
  AscendingDurations(const DurationList& durations, std::uint32_t maximum) {
    std::size_t counted = 0;
    durations.for_each_count([&counted](std::uint32_t, std::uint32_t) { ++counted; });
    Count* const counts = memory_.allocate<Count>(2 * counted);
    std::size_t next = 0;
    durations.for_each_count([&](std::uint32_t value, std::uint32_t count) {
      counts[next++] = {value, count};
    });
    counted_ = sort_by_digits(std::span<Count>(counts, counted),
                              std::span<Count>(counts + counted, counted),
                              [](const Count& entry) { return entry.value; });
    std::uint64_t listed = 0;
    durations.for_each_run([&listed](const std::uint32_t* first, const std::uint32_t* last) {
      listed += static_cast<std::uint64_t>(last - first);
    });
    if (listed == 0) return;
    if (listed < UINT32_MAX && maximum / 4 < listed) {
      const std::size_t size = std::size_t{maximum} + 1;
      std::uint32_t* const tally = memory_.allocate<std::uint32_t>(size);
      std::fill(tally, tally + size, 0U);
      durations.for_each_run([tally](const std::uint32_t* first, const std::uint32_t* last) {
        for (; first != last; ++first) ++tally[*first];
      });
      tally_ = {tally, size};
      return;
    }
    const auto room = static_cast<std::size_t>(listed);
    std::uint32_t* const values = memory_.allocate<std::uint32_t>(2 * room);
    std::uint32_t* end = values;
    durations.for_each_run([&end](const std::uint32_t* first, const std::uint32_t* last) {
      end = std::copy(first, last, end);
    });
    listed_ = sort_by_digits(std::span<std::uint32_t>(values, room),
                             std::span<std::uint32_t>(values + room, room),
                             [](std::uint32_t value) { return value; });
  }

  // Calls `visit(value, count)` for each distinct value, ascending.
  template <typename Visit>
  void for_each(const Visit& visit) const {
    std::size_t next_count = 0;
    // The counted value at next_count, with the counts of its repeats.
    const auto take_counted = [&](std::uint64_t& count) {
      const std::uint32_t value = counted_[next_count].value;
      for (; next_count < counted_.size() && counted_[next_count].value == value; ++next_count)
        count += counted_[next_count].count;
      return value;
    };
    const auto visit_listed = [&](std::uint32_t value, std::uint64_t count) {
      while (next_count < counted_.size() && counted_[next_count].value < value) {
        std::uint64_t below = 0;
        const std::uint32_t counted_value = take_counted(below);
        visit(counted_value, below);
      }
      if (next_count < counted_.size() && counted_[next_count].value == value) take_counted(count);
      visit(value, count);
    };
    for (std::size_t value = 0; value < tally_.size(); ++value) {
      if (tally_[value] != 0) visit_listed(static_cast<std::uint32_t>(value), tally_[value]);
    }
    for (std::size_t first = 0; first < listed_.size();) {
      std::size_t last = first + 1;
      while (last < listed_.size() && listed_[last] == listed_[first]) ++last;
      visit_listed(listed_[first], last - first);
      first = last;
    }
    while (next_count < counted_.size()) {
      std::uint64_t count = 0;
      const std::uint32_t value = take_counted(count);
      visit(value, count);
    }
  }

 private:
  struct Count {
    std::uint32_t value = 0;
    std::uint64_t count = 0;
  };
  WorkingMemory memory_;
  std::span<const Count> counted_;         // a value may come more than once
  std::span<const std::uint32_t> tally_;   // listed values: the count of each, by value
  std::span<const std::uint32_t> listed_;  // or every one of them, sorted
};

void write_group(Writer& out, const Group& group) {
  const Accumulator& totals = group.totals;
  out.text(group.name);
  out.pairs(totals.dimensions);
  out.u64(group.number_key);
  out.u64(totals.work_cycles);
  out.u64(totals.first_offset);
  out.u64(totals.last_offset);
  out.u32(totals.maximum);
  out.varint(totals.tiles.size());
  for (const std::uint32_t tile : totals.tiles) out.varint(tile);
  out.varint(totals.phases.size());
  totals.phases.for_each([&out](std::uint32_t phase, std::uint32_t epoch, std::uint32_t maximum) {
    out.varint(phase);
    out.varint(epoch);
    out.varint(maximum);
  });
  const AscendingDurations durations(totals.durations, totals.maximum);
  DurationSpelling spelling;
  std::uint64_t distinct = 0;
  durations.for_each([&](std::uint32_t value, std::uint64_t count) {
    spelling.add(value, count);
    ++distinct;
  });
  if (spelling.counted()) {
    out.u8(kCounted);
    out.varint(distinct);
    durations.for_each([&out](std::uint32_t value, std::uint64_t count) {
      out.varint(value);
      out.varint(count);
    });
  } else {
    out.u8(kListed);
    out.varint(totals.durations.size());
    durations.for_each([&out](std::uint32_t value, std::uint64_t count) {
      for (std::uint64_t copy = 0; copy < count; ++copy) out.varint(value);
    });
  }
}

// Checks that a group's name is the one its grouping gives it, so that the
// group is found again by the key it is indexed under.
void check_name(GroupBy group_by, const Group& group) {
  std::string expected;
  switch (group_by) {
    case GroupBy::Kind:
      if (quarn_package::step_kind_named(group.name)) return;
      fail("a group by kind is named neither \"" + std::string(kind_text(true)) + "\" nor \"" +
           std::string(kind_text(false)) + "\"");
    case GroupBy::Tile:
    case GroupBy::Phase:
      numbered_group_name(group_by, group.number_key, expected);
      break;
    case GroupBy::Operation:
    case GroupBy::Kernel:
    case GroupBy::Metadata:
      return;
  }
  if (group.name != expected) fail("the group \"" + group.name + "\" does not match its number");
}

void read_group(Reader& in, Group& group) {
  Accumulator& totals = group.totals;
  group.name = in.text("a group name");
  totals.dimensions = in.pairs("a group's dimensions");
  group.number_key = in.u64("a group's number");
  totals.work_cycles = in.u64("a group's work cycles");
  totals.first_offset = in.u64("a group's first offset");
  totals.last_offset = in.u64("a group's last offset");
  totals.maximum = in.u32("a group's maximum");
  const std::uint64_t tiles = in.varint_count(1, "a group's tiles");
  totals.tiles.reserve(static_cast<std::size_t>(tiles));
  for (std::uint64_t index = 0; index < tiles; ++index)
    totals.tiles.push_back(in.varint32("a group's tiles"));
  if (!totals.tiles.empty()) totals.last_tile = totals.tiles.back();
  const std::uint64_t phases = in.varint_count(3, "a group's phases");
  for (std::uint64_t index = 0; index < phases; ++index) {
    const std::uint32_t phase = in.varint32("a group's phases");
    const std::uint32_t epoch = in.varint32("a group's phases");
    totals.phases.record(phase, epoch, in.varint32("a group's phases"));
  }
  // The figures the summary trusts are checked against the durations, and
  // their spelling against the one the encoder gives these values.
  std::uint32_t maximum = 0;
  std::uint64_t work = 0;
  DurationSpelling spelling;
  bool ascending = true;
  const std::uint8_t form = in.u8("a group's durations");
  if (form == kCounted) {
    const std::uint64_t distinct = in.varint_count(2, "a group's durations");
    std::uint64_t total = 0;
    std::uint32_t previous = 0;
    for (std::uint64_t index = 0; index < distinct; ++index) {
      const std::uint32_t value = in.varint32("a group's durations");
      const std::uint32_t count = in.varint32("a group's durations");
      total += count;
      if (count == 0 || total >= UINT32_MAX) fail("a group's duration counts are out of range");
      if (index > 0 && value <= previous) ascending = false;  // each value once, ascending
      previous = value;
      totals.durations.push_count(value, count);
      spelling.add(value, count);
      maximum = std::max(maximum, value);
      work += std::uint64_t{value} * count;
    }
  } else if (form == kListed) {
    const std::uint64_t size = in.varint_count(1, "a group's durations");
    std::uint32_t previous = 0;
    std::uint64_t repeats = 0;  // of `previous`, so far
    for (std::uint64_t index = 0; index < size; ++index) {
      const std::uint32_t value = in.varint32("a group's durations");
      if (index > 0 && value != previous) {
        if (value < previous) ascending = false;
        spelling.add(previous, repeats);
        repeats = 0;
      }
      previous = value;
      ++repeats;
      totals.durations.push_back(value);
      maximum = std::max(maximum, value);
      work += value;
    }
    if (repeats > 0) spelling.add(previous, repeats);
  } else {
    fail("a group's durations are in an unknown form");
  }
  if (totals.durations.size() == 0) fail("a group without samples");
  if (maximum != totals.maximum || work != totals.work_cycles) {
    fail("the group \"" + group.name + "\" does not add up");
  }
  if (!ascending) {
    fail(form == kCounted ? "a group's counted durations are out of order or repeat a value"
                          : "a group's listed durations are out of order");
  }
  if (spelling.counted() != (form == kCounted)) {
    fail(form == kCounted ? "a group's durations are counted where listing them takes fewer bytes"
                          : "a group's durations are listed where counting them takes no more");
  }
}

void write_record(Writer& out, const SampleRecord& record) {
  out.u32(record.physical_tile);
  out.u64(record.offset);
  out.u32(record.duration);
  out.u32(record.phase);
  out.u32(record.epoch);
  out.text(record.kind);
  out.text(record.operation);
  out.text(record.kernel);
  out.u64(record.metadata.size());
  for (const MetadataEntry& entry : record.metadata) {
    out.text(entry.name);
    out.text(entry.value);
  }
}

SampleRecord read_record(Reader& in) {
  SampleRecord record;
  record.physical_tile = in.u32("a listed sample");
  record.offset = in.u64("a listed sample");
  record.duration = in.u32("a listed sample");
  record.phase = in.u32("a listed sample");
  record.epoch = in.u32("a listed sample");
  record.kind = in.text("a listed sample");
  record.operation = in.text("a listed sample");
  record.kernel = in.text("a listed sample");
  const std::uint64_t entries = in.count(16, "a listed sample's metadata");
  record.metadata.reserve(static_cast<std::size_t>(entries));
  for (std::uint64_t index = 0; index < entries; ++index) {
    MetadataEntry& entry = record.metadata.emplace_back();
    entry.name = in.text("a listed sample's metadata");
    entry.value = in.text("a listed sample's metadata");
  }
  return record;
}

}  // namespace

std::string encode_state(const PartialState& state) {
  Writer out;
  out.bytes().append(kMagic);
  out.u32(kVersion);
  write_query(out, state.query);
  out.u64(state.clock_hz);
  out.u64(state.tile_count);
  out.u64(state.sample_count);
  out.u64(state.matched_sample_count);
  out.u64(state.profile_span_cycles);
  out.u64(state.groups.groups().size());
  for (const Group& group : state.groups.groups()) write_group(out, group);
  out.u64(state.listed.size());
  for (const SampleRecord& record : state.listed) write_record(out, record);
  out.u64(checksum(out.bytes()));
  return std::move(out.bytes());
}

std::unique_ptr<PartialState> decode_state_body(std::string_view body) {
  Reader in(body);
  const Query query = read_query(in);
  auto state = std::make_unique<PartialState>(query, in.u64("the clock rate"));
  state->tile_count = in.u64("the tile count");
  state->sample_count = in.u64("the sample count");
  state->matched_sample_count = in.u64("the matched sample count");
  state->profile_span_cycles = in.u64("the profile span");
  if (state->matched_sample_count > state->sample_count)
    fail("more samples matched than there are");

  GroupList groups;
  std::unordered_set<std::string_view> names;
  // A group takes at least 55 bytes: its fixed-width figures and an empty name,
  // dimensions, tile and phase list and one counted duration.
  const std::uint64_t group_count = in.count(55, "the groups");
  for (std::uint64_t index = 0; index < group_count; ++index) {
    Group& group = groups.emplace_back();
    group.totals.durations = DurationList(state->memories.front().get());
    read_group(in, group);
    check_name(query.group_by, group);
    if (!names.insert(group.name).second) fail("the group \"" + group.name + "\" appears twice");
  }
  names.clear();
  std::uint64_t grouped = 0;
  for (const Group& group : groups) grouped += group.totals.durations.size();
  if (grouped != state->matched_sample_count) fail("the groups do not hold every matched sample");
  state->groups.absorb(std::move(groups));

  const std::uint64_t listed = in.count(52, "the listed samples");
  if (listed > query.sample_limit || listed > state->matched_sample_count) {
    fail("more samples listed than asked for or matched");
  }
  state->listed.reserve(static_cast<std::size_t>(listed));
  for (std::uint64_t index = 0; index < listed; ++index) {
    SampleRecord record = read_record(in);
    // A record may follow the one before unless it ranks strictly before it.
    if (!state->listed.empty() && ranks_before(key_of(record), key_of(state->listed.back()))) {
      fail("the listed samples are out of order");
    }
    state->listed.push_back(std::move(record));
  }
  if (!in.at_end()) fail("bytes follow the end");
  return state;
}

std::unique_ptr<PartialState> decode_state(std::string_view bytes) {
  if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) {
    fail(bytes.size() < kMagic.size() ? "too short"
                                      : "it does not start with the partial query mark");
  }
  if (bytes.size() < kHeaderBytes + kChecksumBytes) fail("cut short in the header");
  Reader header(bytes.substr(kMagic.size(), 4));
  const std::uint32_t version = header.u32("the format version");
  if (version != kVersion) {
    fail("format version " + std::to_string(version) + "; this build reads version " +
         std::to_string(kVersion));
  }
  const std::string_view covered = bytes.substr(0, bytes.size() - kChecksumBytes);
  Reader trailer(bytes.substr(covered.size()));
  if (trailer.u64("the checksum") != checksum(covered)) {
    fail("the checksum does not match: the bytes were altered or cut short");
  }
  return decode_state_body(covered.substr(kHeaderBytes));
}

}  // namespace quarn_profile::detail
