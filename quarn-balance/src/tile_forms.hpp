// A run of tiles read the same way whether it is records or columns: what the tallies need
// of a tile (its number, its samples' count, span and occurrences) and of a sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/timeline.hpp"
#include "quarn_profile/matches.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_balance::detail {

// The longest sample end on a tile's timeline, as `query` measures the profile's span.
inline std::uint64_t tile_span(std::span<const std::uint32_t> start,
                               std::span<const std::uint32_t> end) {
  // Without a first sample there is no base to measure from.
  if (start.empty()) return 0;
  // The first sample's start is the origin of the tile's timeline, so the span does not depend on
  // the counter's absolute value.
  const std::uint32_t base = start.front();
  std::uint64_t span = 0;
  // Every sample is looked at, since the last one listed need not end last. Both spans are read
  // with one index, so they must be equally long.
  for (std::size_t index = 0; index < start.size(); ++index) {
    span = std::max(
        span, quarn_package::sample_end(quarn_package::offset_on_timeline(start[index], base),
                                        quarn_package::cycles_between(start[index], end[index])));
  }
  return span;
}

// Offers the same members as ColumnTiles (size, tile and visit, with a Tile of the same shape), so
// that template code can take either. It only borrows the profiles, which must outlive it and its
// tiles.
struct RecordTiles {
  std::span<const quarn_package::TileProfile> tiles;

  // A tile of the run, held while its matches are read.
  struct Tile {
    const quarn_package::TileProfile* tile;
    std::uint32_t physical_tile() const { return tile->physical_tile; }
    std::uint64_t sample_count() const { return tile->samples.size(); }
    std::uint32_t phase(std::size_t index) const { return tile->samples[index].step.phase; }
    std::uint32_t epoch(std::size_t index) const { return tile->samples[index].step.epoch; }
    // Returns a reference into the profile, whereas the column form builds a new record. Code that
    // serves both must not assume that the result stays alive with the tile.
    const quarn_package::CycleSample& sample(std::size_t index) const {
      return tile->samples[index];
    }
    std::uint64_t span() const {
      // The same measure as tile_span, taken from whole records: the furthest end from the first
      // sample's start, or 0 for an empty tile.
      if (tile->samples.empty()) return 0;
      const std::uint32_t base = tile->samples.front().start_cycle;
      std::uint64_t longest = 0;
      for (const quarn_package::CycleSample& sample : tile->samples) {
        longest = std::max(longest, quarn_package::sample_end(
                                        quarn_package::offset_on_timeline(sample.start_cycle, base),
                                        quarn_profile::duration(sample)));
      }
      return longest;
    }
  };

  std::size_t size() const { return tiles.size(); }
  Tile tile(std::size_t position) const { return Tile{&tiles[position]}; }
  template <typename OnMatches>
  void visit(quarn_profile::MatchWalk& walk, const OnMatches& on_matches) const {
    walk.visit(tiles, on_matches);
  }
};

// Holds a reference, so the columns must outlive this object and every tile taken from it.
struct ColumnTiles {
  const quarn_package::ProfileColumns& columns;

  // The view gives the tile's numbers, but its texts and metadata are looked up through the whole
  // profile's columns, so both are kept.
  struct Tile {
    const quarn_package::ProfileColumns* columns;
    quarn_package::TileColumns view;
    std::uint32_t physical_tile() const { return view.physical_tile; }
    std::uint64_t sample_count() const { return view.size(); }
    std::uint32_t phase(std::size_t index) const { return view.phase[index]; }
    std::uint32_t epoch(std::size_t index) const { return view.epoch[index]; }
    // The sample as a record, for the one sample of a group that names its dimensions.
    quarn_package::CycleSample sample(std::size_t index) const {
      // The row names its texts by reference. Each is copied into a string, which makes the record
      // independent of the columns but costs allocations; loops over samples should prefer phase
      // and epoch.
      const quarn_package::SampleRow row = view.row(index);
      quarn_package::CycleSample sample{
          .step = {.local_index = row.local_index,
                   .phase = row.phase,
                   .epoch = row.epoch,
                   .operation = std::string(columns->text(row.operation)),
                   .kind = row.kind,
                   .kernel = std::string(columns->text(row.kernel))},
          .start_cycle = row.start_cycle,
          .end_cycle = row.end_cycle};
      // Entries are appended in the order in which the columns give them.
      for (const quarn_package::MetadataTexts& entry : columns->metadata(row.metadata)) {
        sample.step.metadata.push_back({.name = std::string(columns->text(entry.name)),
                                        .value = std::string(columns->text(entry.value))});
      }
      return sample;
    }
    std::uint64_t span() const { return tile_span(view.start_cycle, view.end_cycle); }
  };

  std::size_t size() const { return columns.tile_count(); }
  // The view is fetched once here, so later reads of the tile need no further lookup by position.
  Tile tile(std::size_t position) const { return Tile{&columns, columns.tile(position)}; }
  template <typename OnMatches>
  void visit(quarn_profile::MatchWalk& walk, const OnMatches& on_matches) const {
    walk.visit(columns, on_matches);
  }
};

}  // namespace quarn_balance::detail
