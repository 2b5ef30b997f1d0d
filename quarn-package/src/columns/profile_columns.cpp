/*
 * Holds the samples of a profile as parallel columns, one array per field, and converts them from
 * and to nested records. Texts and metadata lists are kept once each in two pools, so a row
 * carries only their numbers, and each pool has an open-addressing index that finds a repeated
 * entry. Tiles are ranges of rows given by their ends, so rows go in tile by tile, to the last
 * tile opened. A text must be pooled before a metadata list that names it, and both before the row
 * that uses them. Appending other columns translates their numbers into this object's.
 */
#include "quarn_package/profile_columns.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn_package {

namespace {

std::size_t hash_bytes(std::string_view bytes) noexcept {
  return std::hash<std::string_view>{}(bytes);
}

// A metadata list's hash, word by word: cheaper than hashing its bytes, and every sample with
// metadata is looked up while a profile is read.
std::size_t hash_entries(std::span<const MetadataTexts> entries) noexcept {
  // The length seeds the hash. An empty list hashes to 0 all the way through, so list 0 lands in
  // slot 0 of its index.
  std::uint64_t hash = entries.size() * 0x9E3779B97F4A7C15ULL;
  for (const MetadataTexts& entry : entries) {
    // Name in the high half, value in the low half: name 1 with value 2 gives 0x100000002.
    hash ^= (std::uint64_t{entry.name} << 32U) | entry.value;
    hash *= 0xff51afd7ed558ccdULL;
    // A product's low bits depend only on the low bits of its factors, so without this fold the
    // name would not reach the bits that slot_of masks out.
    hash ^= hash >> 32U;
  }
  hash ^= hash >> 29U;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 32U;
  return static_cast<std::size_t>(hash);
}

// Lets two lists be compared as one run of bytes, which equals comparing the entries as long as
// MetadataTexts has no padding. The view borrows the entries and lasts no longer than they do.
std::string_view bytes_of(std::span<const MetadataTexts> entries) noexcept {
  return {reinterpret_cast<const char*>(entries.data()), entries.size_bytes()};
}

// Finds `key` in an open-addressing index of numbers + 1, by `hash`, or the
// free slot where it would go. `equals(number)` compares a stored entry.
template <typename Equals>
std::uint32_t& slot_of(std::vector<std::uint32_t>& index, std::size_t hash, Equals equals) {
  // The mask works only for sizes that are powers of two; the indexes start at 16 and double. With
  // 16 slots a hash of 0x2F starts at position 15 and the next probe wraps to 0.
  const std::size_t mask = index.size() - 1;
  for (std::size_t position = hash & mask;; position = (position + 1) & mask) {
    std::uint32_t& slot = index[position];
    // The loop needs a free slot to end on when the key is absent, which the callers ensure by
    // growing an index once it is more than half full. The reference lets the caller fill the
    // slot, and it dies when the index is reassigned.
    if (slot == 0 || equals(slot - 1)) return slot;
  }
}

std::uint32_t next_number(std::size_t count, const char* what) {
  // The index stores number + 1, and 0 there means free, so the highest number allowed is
  // UINT32_MAX - 1; one more would wrap to 0.
  if (count >= UINT32_MAX) throw std::length_error(std::string("too many distinct ") + what);
  return static_cast<std::uint32_t>(count);
}

// Tile and row are positions within these columns or the tile being added, not physical tile
// numbers.
[[noreturn]] void refuse(std::size_t tile, std::size_t row, const char* column,
                         const std::string& problem) {
  throw std::invalid_argument("tile " + std::to_string(tile) + ", row " + std::to_string(row) +
                              ", column " + column + ": " + problem);
}

}  // namespace

// Gathers one row from the spans and turns the stored byte back into a step kind. The index is not
// checked and must be below size().
SampleRow TileColumns::row(std::size_t index) const noexcept {
  return SampleRow{.start_cycle = start_cycle[index],
                   .end_cycle = end_cycle[index],
                   .phase = phase[index],
                   .epoch = epoch[index],
                   .local_index = local_index[index],
                   .kind = static_cast<ProfileStepKind>(kind[index]),
                   .operation = operation[index],
                   .kernel = kernel[index],
                   .metadata = metadata[index]};
}

// Both pools begin with an empty entry as number 0, so a row without metadata can name list 0.
// Entry n runs from end n - 1 to end n, and the first end is 0.
ProfileColumns::ProfileColumns(std::uint64_t clock_hz) : clock_hz_(clock_hz) {
  text_ends_.push_back(0);
  text_index_.assign(16, 0);
  // The index is still all zeros, so the comparison is never needed; the 1 stored is number 0 plus
  // one.
  slot_of(text_index_, hash_bytes({}), [](std::uint32_t) { return false; }) = 1;
  metadata_ends_.push_back(0);
  metadata_index_.assign(16, 0);
  slot_of(metadata_index_, hash_entries({}), [](std::uint32_t) { return false; }) = 1;
}

std::uint32_t ProfileColumns::add_text(std::string_view text) {
  // A move leaves the vectors empty, without entry 0 or an index to mask by, so the pools are
  // rebuilt with the same clock before the lookup.
  if (text_ends_.empty()) *this = ProfileColumns(clock_hz_);  // moved from
  std::uint32_t& slot = slot_of(text_index_, hash_bytes(text),
                                [&](std::uint32_t number) { return this->text(number) == text; });
  if (slot != 0) return slot - 1;
  // Throws before anything is stored, so a full pool stays as it was.
  const std::uint32_t number = next_number(text_ends_.size(), "texts");
  text_bytes_.append(text);
  text_ends_.push_back(text_bytes_.size());
  // Filled before growing, because growth reassigns the index and leaves this reference dangling.
  // Appending to the bytes and ends above does not touch the index.
  slot = number + 1;
  // Keeps at least half of the slots free: with 16 slots, eight texts fit and the ninth doubles
  // the index to 32.
  if (text_ends_.size() * 2 > text_index_.size()) grow_text_index();
  return number;
}

// Repeats the probing of slot_of, which needs an index it may write to, but adds nothing when the
// text is absent.
std::optional<std::uint32_t> ProfileColumns::find_text(std::string_view text) const noexcept {
  // After a move there is no index, and size() - 1 would wrap to a huge mask.
  if (text_index_.empty()) return std::nullopt;
  const std::size_t mask = text_index_.size() - 1;
  for (std::size_t position = hash_bytes(text) & mask;; position = (position + 1) & mask) {
    const std::uint32_t slot = text_index_[position];
    if (slot == 0) return std::nullopt;
    if (this->text(slot - 1) == text) return slot - 1;
  }
}

// A position depends on the mask, so old slots cannot be kept: each text is hashed again in number
// order. The pooled texts are distinct, so the first free slot is the right one and no comparison
// is made.
void ProfileColumns::grow_text_index() {
  text_index_.assign(text_index_.size() * 2, 0);
  for (std::uint32_t number = 0; number < text_ends_.size(); ++number) {
    slot_of(text_index_, hash_bytes(text(number)), [](std::uint32_t) { return false; }) =
        number + 1;
  }
}

std::uint32_t ProfileColumns::add_metadata(std::span<const MetadataTexts> entries) {
  if (metadata_ends_.empty()) *this = ProfileColumns(clock_hz_);  // moved from
  // Both numbers of each entry are checked before the list is stored, so a refused list adds
  // nothing and a pooled list names only texts that exist.
  for (std::size_t index = 0; index < entries.size(); ++index) {
    for (const std::uint32_t text : {entries[index].name, entries[index].value}) {
      if (text >= text_count()) {
        throw std::invalid_argument("metadata entry " + std::to_string(index) + ": text " +
                                    std::to_string(text) + " refers to nothing (the pool holds " +
                                    std::to_string(text_count()) + " texts)");
      }
    }
  }
  const std::string_view key = bytes_of(entries);
  // Lists match only with the same entries in the same order: (1,2),(3,4) and (3,4),(1,2) get two
  // numbers.
  std::uint32_t& slot = slot_of(metadata_index_, hash_entries(entries), [&](std::uint32_t number) {
    return bytes_of(metadata(number)) == key;
  });
  if (slot != 0) return slot - 1;
  const std::uint32_t number = next_number(metadata_ends_.size(), "metadata lists");
  metadata_entries_.insert(metadata_entries_.end(), entries.begin(), entries.end());
  metadata_ends_.push_back(metadata_entries_.size());
  // As with texts, the slot is filled while the reference still holds, before the index may be
  // replaced.
  slot = number + 1;
  if (metadata_ends_.size() * 2 > metadata_index_.size()) grow_metadata_index();
  return number;
}

// Rebuilds the list index at twice the size in the way grow_text_index does, from the stored lists
// alone.
void ProfileColumns::grow_metadata_index() {
  metadata_index_.assign(metadata_index_.size() * 2, 0);
  for (std::uint32_t number = 0; number < metadata_ends_.size(); ++number) {
    slot_of(metadata_index_, hash_entries(metadata(number)), [](std::uint32_t) { return false; }) =
        number + 1;
  }
}

// Opens a tile with no rows: its end equals the end of the tile before, and push_row moves it on.
// Physical numbers are not compared, so the same one may be added twice.
void ProfileColumns::add_tile(std::uint32_t physical_tile) {
  physical_tiles_.push_back(physical_tile);
  tile_ends_.push_back(start_cycle_.size());
}

// Throws on the first bad field and changes nothing, so callers run it before they store the row.
// The text and list numbers are judged against this object's pools.
void ProfileColumns::check_row(const SampleRow& row, std::size_t tile_index,
                               std::size_t row_index) const {
  // An enum variable can hold a value outside its named kinds, so the value itself is tested.
  if (row.kind != ProfileStepKind::Exchange && row.kind != ProfileStepKind::Compute) {
    refuse(tile_index, row_index, "kind",
           std::to_string(static_cast<int>(row.kind)) + " is not a step kind");
  }
  const auto check_text = [&](std::uint32_t text, const char* column) {
    if (text >= text_count()) {
      refuse(tile_index, row_index, column,
             "text " + std::to_string(text) + " refers to nothing (the pool holds " +
                 std::to_string(text_count()) + " texts)");
    }
  };
  check_text(row.operation, "operation");
  check_text(row.kernel, "kernel");
  if (row.metadata >= metadata_count()) {
    refuse(tile_index, row_index, "metadata",
           "list " + std::to_string(row.metadata) + " refers to nothing (there are " +
               std::to_string(metadata_count()) + " metadata lists)");
  }
}

// Stores without checking: the row must have passed check_row or carry numbers translated by
// take_pools. Each column gets one value, which keeps them all the same length.
void ProfileColumns::push_row(const SampleRow& row) {
  start_cycle_.push_back(row.start_cycle);
  end_cycle_.push_back(row.end_cycle);
  phase_.push_back(row.phase);
  epoch_.push_back(row.epoch);
  local_index_.push_back(row.local_index);
  kind_.push_back(static_cast<std::uint8_t>(row.kind));
  operation_.push_back(row.operation);
  kernel_.push_back(row.kernel);
  metadata_.push_back(row.metadata);
  // Takes the row into the last tile, so a tile must already be open.
  tile_ends_.back() = start_cycle_.size();
}

void ProfileColumns::add_sample(const SampleRow& row) {
  if (physical_tiles_.empty()) {
    throw std::invalid_argument("a sample cannot be added before the first tile");
  }
  const std::size_t tile_index = physical_tiles_.size() - 1;
  const std::uint64_t begin = tile_index == 0 ? 0 : tile_ends_[tile_index - 1];
  // The row's position for error messages is the number of rows the open tile already holds: with
  // tile ends 3 and 5, the next row of tile 1 is row 2.
  check_row(row, tile_index, tile_ends_.back() - begin);
  push_row(row);
}

void ProfileColumns::add_tile(const TileColumns& tile) {
  const std::size_t tile_index = physical_tiles_.size();
  // Checks all rows before the tile is opened, so a bad row leaves no half-filled tile behind. The
  // index passed is the one the new tile will get.
  for (std::size_t index = 0; index < tile.size(); ++index) {
    check_row(tile.row(index), tile_index, index);
  }
  add_tile(tile.physical_tile);
  // May reallocate the columns, so the spans in `tile` must not point into this object.
  reserve_samples(tile.size());
  for (std::size_t index = 0; index < tile.size(); ++index) push_row(tile.row(index));
}

// Adds the other side's texts and lists here and returns two tables from its numbers to these. If
// its text 2 is already text 5 here, texts[2] is 5.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> ProfileColumns::take_pools(
    const ProfileColumns& other) {
  std::vector<std::uint32_t> texts(other.text_count());
  for (std::uint32_t number = 0; number < texts.size(); ++number) {
    texts[number] = add_text(other.text(number));
  }
  // Lists come second because their entries must be rewritten through the finished text table;
  // add_metadata would otherwise check and compare foreign numbers.
  std::vector<std::uint32_t> lists(other.metadata_count());
  std::vector<MetadataTexts> entries;
  for (std::uint32_t number = 0; number < lists.size(); ++number) {
    entries.clear();
    for (const MetadataTexts& entry : other.metadata(number)) {
      entries.push_back({.name = texts[entry.name], .value = texts[entry.value]});
    }
    lists[number] = add_metadata(entries);
  }
  return {std::move(texts), std::move(lists)};
}

// Copies row by row and leaves the source as it was. Rows skip check_row, since their numbers come
// out of the tables just built.
void ProfileColumns::append(const ProfileColumns& other) {
  const auto [texts, lists] = take_pools(other);
  reserve_samples(other.sample_count());
  for (std::size_t tile_index = 0; tile_index < other.tile_count(); ++tile_index) {
    const TileColumns tile = other.tile(tile_index);
    add_tile(tile.physical_tile);
    for (std::size_t index = 0; index < tile.size(); ++index) {
      SampleRow row = tile.row(index);
      row.operation = texts[row.operation];
      row.kernel = texts[row.kernel];
      row.metadata = lists[row.metadata];
      push_row(row);
    }
  }
}

void ProfileColumns::append(ProfileColumns&& other) {
  if (&other == this || other.text_ends_.empty() || other.metadata_ends_.empty()) {
    append(static_cast<const ProfileColumns&>(other));
    return;
  }
  const auto [texts, lists] = take_pools(other);
  // Read before start_cycle_ grows, since the incoming ends count from the other side's first row:
  // with 5 rows here, its ends 2 and 4 become 7 and 9.
  const std::uint64_t base = start_cycle_.size();
  physical_tiles_.insert(physical_tiles_.end(), other.physical_tiles_.begin(),
                         other.physical_tiles_.end());
  for (const std::uint64_t end : other.tile_ends_) tile_ends_.push_back(base + end);
  // One column at a time: grown to its exact size, filled, and the source column freed.
  const auto take = [](auto& into, auto& from) {
    into.reserve(into.size() + from.size());
    into.insert(into.end(), from.begin(), from.end());
    // Swapping with an empty temporary gives the memory back at once, where clear() would keep the
    // capacity. That way the two sides hold at most about one column twice.
    std::remove_reference_t<decltype(from)>().swap(from);
  };
  // Like `take`, but each value is looked up in a table from take_pools on its way over.
  const auto take_numbers = [](std::vector<std::uint32_t>& into, std::vector<std::uint32_t>& from,
                               const std::vector<std::uint32_t>& numbers) {
    into.reserve(into.size() + from.size());
    for (const std::uint32_t value : from) into.push_back(numbers[value]);
    std::vector<std::uint32_t>().swap(from);
  };
  take(start_cycle_, other.start_cycle_);
  take(end_cycle_, other.end_cycle_);
  take(phase_, other.phase_);
  take(epoch_, other.epoch_);
  take(local_index_, other.local_index_);
  take(kind_, other.kind_);
  take_numbers(operation_, other.operation_, texts);
  take_numbers(kernel_, other.kernel_, texts);
  take_numbers(metadata_, other.metadata_, lists);
  // The columns are already empty; this drops the tiles and pooled entries too, and leaves the
  // source ready for use with its own clock.
  other.clear();
}

void ProfileColumns::reserve_samples(std::size_t count) {
  const std::size_t total = start_cycle_.size() + count;
  for (auto* column : {&start_cycle_, &end_cycle_, &phase_, &epoch_, &local_index_, &operation_,
                       &kernel_, &metadata_}) {
    // Grows by at least half, so that adding many small tiles does not reallocate each time. From
    // a capacity of 100, a total of 101 reserves 150 and a total of 400 reserves 400.
    if (column->capacity() < total) column->reserve(std::max(total, column->capacity() * 3 / 2));
  }
  // Kinds are single bytes, so this column cannot join the loop over the 32-bit ones.
  if (kind_.capacity() < total) kind_.reserve(std::max(total, kind_.capacity() * 3 / 2));
}

// Returns to the state after construction but keeps the allocated memory and the clock, so an
// object can be refilled cheaply.
void ProfileColumns::clear() {
  if (text_ends_.empty() || metadata_ends_.empty()) {
    // Moved from: the pools are rebuilt.
    *this = ProfileColumns(clock_hz_);
    return;
  }
  text_bytes_.clear();
  // Keeps only the first end, 0, which is the empty text that stays number 0.
  text_ends_.resize(1);
  // The index is zeroed at its grown size, still a power of two, and then gets its entry for
  // number 0 back.
  std::fill(text_index_.begin(), text_index_.end(), 0);
  slot_of(text_index_, hash_bytes({}), [](std::uint32_t) { return false; }) = 1;
  metadata_entries_.clear();
  metadata_ends_.resize(1);
  std::fill(metadata_index_.begin(), metadata_index_.end(), 0);
  slot_of(metadata_index_, hash_entries({}), [](std::uint32_t) { return false; }) = 1;
  physical_tiles_.clear();
  tile_ends_.clear();
  for (auto* column : {&start_cycle_, &end_cycle_, &phase_, &epoch_, &local_index_, &operation_,
                       &kernel_, &metadata_}) {
    column->clear();
  }
  kind_.clear();
}

// Returns views, not copies; they last until the columns are changed or destroyed. With tile ends
// 3, 3 and 7, tile 1 is empty and tile 2 holds rows 3 to 6. The index must be below tile_count().
TileColumns ProfileColumns::tile(std::size_t index) const noexcept {
  const std::size_t begin = index == 0 ? 0 : tile_ends_[index - 1];
  const std::size_t count = tile_ends_[index] - begin;
  return TileColumns{.physical_tile = physical_tiles_[index],
                     .start_cycle = std::span(start_cycle_).subspan(begin, count),
                     .end_cycle = std::span(end_cycle_).subspan(begin, count),
                     .phase = std::span(phase_).subspan(begin, count),
                     .epoch = std::span(epoch_).subspan(begin, count),
                     .local_index = std::span(local_index_).subspan(begin, count),
                     .kind = std::span(kind_).subspan(begin, count),
                     .operation = std::span(operation_).subspan(begin, count),
                     .kernel = std::span(kernel_).subspan(begin, count),
                     .metadata = std::span(metadata_).subspan(begin, count)};
}

// The rows of all tiles in one run; the physical tile of 0 is only a filler, as the rows may
// belong to several.
TileColumns ProfileColumns::all_samples() const noexcept {
  return TileColumns{.physical_tile = 0,
                     .start_cycle = start_cycle_,
                     .end_cycle = end_cycle_,
                     .phase = phase_,
                     .epoch = epoch_,
                     .local_index = local_index_,
                     .kind = kind_,
                     .operation = operation_,
                     .kernel = kernel_,
                     .metadata = metadata_};
}

// Compares the pools as stored, so equal samples whose texts were added in another order compare
// unequal. The two indexes are left out: they follow from the pools, and their sizes may differ
// after a clear().
bool ProfileColumns::operator==(const ProfileColumns& other) const {
  return clock_hz_ == other.clock_hz_ && text_bytes_ == other.text_bytes_ &&
         text_ends_ == other.text_ends_ && metadata_entries_ == other.metadata_entries_ &&
         metadata_ends_ == other.metadata_ends_ && physical_tiles_ == other.physical_tiles_ &&
         tile_ends_ == other.tile_ends_ && start_cycle_ == other.start_cycle_ &&
         end_cycle_ == other.end_cycle_ && phase_ == other.phase_ && epoch_ == other.epoch_ &&
         local_index_ == other.local_index_ && kind_ == other.kind_ &&
         operation_ == other.operation_ && kernel_ == other.kernel_ && metadata_ == other.metadata_;
}

ProfileColumns to_columns(const ProfileReport& report) {
  return to_columns(report.tiles, report.clock_hz);
}

ProfileColumns to_columns(std::span<const TileProfile> tiles, std::uint64_t clock_hz) {
  ProfileColumns columns(clock_hz);
  std::size_t samples = 0;
  // Counted first so that each column is allocated once for the whole profile.
  for (const TileProfile& tile : tiles) samples += tile.samples.size();
  columns.reserve_samples(samples);
  std::vector<MetadataTexts> entries;
  for (const TileProfile& tile : tiles) {
    columns.add_tile(tile.physical_tile);
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      entries.clear();
      for (const ProfileMetadata& entry : step.metadata) {
        // Braced initialisers run left to right, so the name is numbered before the value. The
        // same input therefore gives the same numbers, on which operator== relies.
        entries.push_back(
            {.name = columns.add_text(entry.name), .value = columns.add_text(entry.value)});
      }
      // The metadata texts are already pooled here; the operation, the kernel and then the list
      // follow in the order written.
      columns.add_sample({.start_cycle = sample.start_cycle,
                          .end_cycle = sample.end_cycle,
                          .phase = step.phase,
                          .epoch = step.epoch,
                          .local_index = step.local_index,
                          .kind = step.kind,
                          .operation = columns.add_text(step.operation),
                          .kernel = columns.add_text(step.kernel),
                          .metadata = columns.add_metadata(entries)});
    }
  }
  return columns;
}

// The way back from to_columns: each number is replaced by its text, copied for every sample that
// uses it, so the report does not depend on the columns afterwards.
ProfileReport to_records(const ProfileColumns& columns) {
  ProfileReport report{.clock_hz = columns.clock_hz()};
  report.tiles.reserve(columns.tile_count());
  for (std::size_t tile_index = 0; tile_index < columns.tile_count(); ++tile_index) {
    const TileColumns tile = columns.tile(tile_index);
    TileProfile& records = report.tiles.emplace_back();
    records.physical_tile = tile.physical_tile;
    records.samples.reserve(tile.size());
    for (std::size_t index = 0; index < tile.size(); ++index) {
      const SampleRow row = tile.row(index);
      CycleSample& sample = records.samples.emplace_back();
      sample.start_cycle = row.start_cycle;
      sample.end_cycle = row.end_cycle;
      ProfileStep& step = sample.step;
      step.local_index = row.local_index;
      step.phase = row.phase;
      step.epoch = row.epoch;
      step.operation = columns.text(row.operation);
      step.kind = row.kind;
      step.kernel = columns.text(row.kernel);
      // List 0 has no entries, so such a sample keeps its metadata empty.
      for (const MetadataTexts& entry : columns.metadata(row.metadata)) {
        step.metadata.push_back({.name = std::string(columns.text(entry.name)),
                                 .value = std::string(columns.text(entry.value))});
      }
    }
  }
  return report;
}

}  // namespace quarn_package
