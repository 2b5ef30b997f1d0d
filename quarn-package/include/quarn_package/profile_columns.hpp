// File: quarn_package/profile_columns.hpp
//
// A profile as columns: every distinct text stored once in a pool and named by
// a 32-bit number (0 is the empty text), every distinct metadata list stored
// once and named by a number (0 is the empty list), and per sample one row of
// numbers in typed columns. It holds the same profile as the records, in a
// fraction of their memory, and is built only through functions that check
// every number, so that whoever reads it can trust that no number refers to
// nothing.
//
//   quarn_package::ProfileColumns columns(1'000'000'000);
//   columns.add_tile(2);
//   columns.add_sample({.start_cycle = 100, .end_cycle = 120,
//                       .kernel = columns.add_text("add")});
//   quarn_package::ProfileReport report = quarn_package::to_records(columns);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_package/profile.hpp"

namespace quarn_package {

namespace detail {
struct ColumnsFill;
}

// One metadata entry as the numbers of its two texts.
struct MetadataTexts {
  std::uint32_t name = 0;
  std::uint32_t value = 0;

  bool operator==(const MetadataTexts&) const = default;
};

// One sample as numbers: its counter readings, its step's numbers, and the
// pool numbers of its texts and of its metadata list.
struct SampleRow {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t local_index = 0;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::uint32_t operation = 0;  // text number
  std::uint32_t kernel = 0;     // text number; 0, the empty text, for a step without a kernel
  std::uint32_t metadata = 0;   // metadata list number; 0 is the empty list

  bool operator==(const SampleRow&) const = default;
};

// A read-only view of one tile's columns, valid while its ProfileColumns is
// neither changed nor destroyed. Every span has size() elements.
struct TileColumns {
  std::uint32_t physical_tile = 0;
  std::span<const std::uint32_t> start_cycle;
  std::span<const std::uint32_t> end_cycle;
  std::span<const std::uint32_t> phase;
  std::span<const std::uint32_t> epoch;
  std::span<const std::uint32_t> local_index;
  std::span<const std::uint8_t> kind;  // ProfileStepKind values: 0 exchange, 1 compute
  std::span<const std::uint32_t> operation;
  std::span<const std::uint32_t> kernel;
  std::span<const std::uint32_t> metadata;

  std::size_t size() const noexcept { return start_cycle.size(); }
  // Returns row `index` (below size()) as one record of numbers.
  SampleRow row(std::size_t index) const noexcept;
};

// A profile as columns. Copyable and movable; a moved-from one holds no tiles.
class ProfileColumns {
 public:
  // An empty profile: no tiles, the empty text and the empty metadata list.
  explicit ProfileColumns(std::uint64_t clock_hz = 0);

  std::uint64_t clock_hz() const noexcept { return clock_hz_; }
  void set_clock_hz(std::uint64_t clock_hz) noexcept { clock_hz_ = clock_hz; }

  // Returns the number of `text`, adding it to the pool when it is new.
  std::uint32_t add_text(std::string_view text);
  std::size_t text_count() const noexcept { return text_ends_.size(); }
  // Returns the number of `text`, or nullopt when the pool does not hold it.
  std::optional<std::uint32_t> find_text(std::string_view text) const noexcept;
  // Returns text `number`, which must be below text_count().
  std::string_view text(std::uint32_t number) const noexcept {
    const std::uint64_t begin = number == 0 ? 0 : text_ends_[number - 1];
    return std::string_view(text_bytes_).substr(begin, text_ends_[number] - begin);
  }

  // Returns the number of the metadata list `entries`, adding it when it is
  // new. Throws std::invalid_argument when an entry names a text that is not
  // in the pool.
  std::uint32_t add_metadata(std::span<const MetadataTexts> entries);
  std::size_t metadata_count() const noexcept { return metadata_ends_.size(); }
  // Returns metadata list `number`, which must be below metadata_count().
  std::span<const MetadataTexts> metadata(std::uint32_t number) const noexcept {
    const std::uint64_t begin = number == 0 ? 0 : metadata_ends_[number - 1];
    return std::span(metadata_entries_).subspan(begin, metadata_ends_[number] - begin);
  }

  // Starts the next tile, empty.
  void add_tile(std::uint32_t physical_tile);
  // Renumbers the last tile, for a reader that learns its number after its samples. Does
  // nothing when there is no tile.
  void set_last_physical_tile(std::uint32_t physical_tile) noexcept {
    if (!physical_tiles_.empty()) physical_tiles_.back() = physical_tile;
  }
  // Appends a sample to the last tile. Throws std::invalid_argument, adding
  // nothing, when there is no tile yet, when a number refers to nothing or
  // when the kind is not a step kind; the message names the column and row.
  void add_sample(const SampleRow& row);
  // Appends a whole tile whose rows number texts and metadata lists of this
  // profile. Throws std::invalid_argument, adding nothing, as add_sample does.
  void add_tile(const TileColumns& tile);
  // Appends every tile of `other` after ours, its texts and metadata lists
  // taken into our pools. The clock rate stays ours.
  void append(const ProfileColumns& other);
  // The same, freeing each column of `other` as soon as it is taken, so that the memory at the
  // peak is ours and one column of `other` rather than the two profiles; `other` is left empty.
  void append(ProfileColumns&& other);
  // Makes room for this many more samples.
  void reserve_samples(std::size_t count);
  // Empties the profile back to its state when constructed, keeping the clock rate and the
  // memory, so that a reader can fill it again batch after batch without allocating anew.
  void clear();

  std::size_t tile_count() const noexcept { return physical_tiles_.size(); }
  std::uint64_t sample_count() const noexcept { return start_cycle_.size(); }
  // Returns the columns of tile `index`, which must be below tile_count().
  TileColumns tile(std::size_t index) const noexcept;
  // Returns the columns of every sample of every tile, under physical tile 0.
  TileColumns all_samples() const noexcept;

  bool operator==(const ProfileColumns& other) const;

 private:
  // Readers that check every number themselves append the samples of whole tiles in bulk
  // (columns_fill.hpp).
  friend struct detail::ColumnsFill;

  // Takes every text and metadata list of `other` into our pools; returns, by its numbers,
  // their numbers here: texts, then lists.
  std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> take_pools(
      const ProfileColumns& other);
  void check_row(const SampleRow& row, std::size_t tile_index, std::size_t row_index) const;
  void push_row(const SampleRow& row);
  void grow_text_index();
  void grow_metadata_index();

  std::uint64_t clock_hz_ = 0;
  // The pool: text n is text_bytes_[text_ends_[n - 1], text_ends_[n]).
  std::string text_bytes_;
  std::vector<std::uint64_t> text_ends_;
  std::vector<std::uint32_t> text_index_;  // open addressing: number + 1, or 0 when free
  // The metadata lists, in the same way.
  std::vector<MetadataTexts> metadata_entries_;
  std::vector<std::uint64_t> metadata_ends_;
  std::vector<std::uint32_t> metadata_index_;
  // The tiles: tile t holds samples [tile_ends_[t - 1], tile_ends_[t]).
  std::vector<std::uint32_t> physical_tiles_;
  std::vector<std::uint64_t> tile_ends_;
  // The samples, one column per field.
  std::vector<std::uint32_t> start_cycle_;
  std::vector<std::uint32_t> end_cycle_;
  std::vector<std::uint32_t> phase_;
  std::vector<std::uint32_t> epoch_;
  std::vector<std::uint32_t> local_index_;
  std::vector<std::uint8_t> kind_;
  std::vector<std::uint32_t> operation_;
  std::vector<std::uint32_t> kernel_;
  std::vector<std::uint32_t> metadata_;
};

// Returns the profile as columns: every field and every byte of every text.
// Throws std::invalid_argument for a step kind outside the enumeration.
ProfileColumns to_columns(const ProfileReport& report);
// Returns the tiles as columns at the clock rate `clock_hz`, in the same way.
ProfileColumns to_columns(std::span<const TileProfile> tiles, std::uint64_t clock_hz);
// Returns the profile as records, the exact inverse of to_columns.
ProfileReport to_records(const ProfileColumns& columns);

}  // namespace quarn_package
