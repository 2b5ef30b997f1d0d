// The walk: every sample of a run of tiles, in order, placed on its tile's
// timeline, tested, and when it matches handed to a sink: `query` and
// `PartialQuery::add` fold it into its group and offer it to the listing
// (FoldInto), MatchWalk hands it out (visit.hpp). The walk reads columns
// only; a run of records is turned into columns a few tiles at a time first
// (record_columns.hpp), and its samples are named by their records.
//
// A sink provides:
//   static constexpr bool kTakesSpan;  // whether the profile span is wanted
//   void start_batch(const quarn_package::ProfileColumns& columns);
//   void start_tile(const quarn_package::TileColumns& tile, std::size_t position,
//                   std::size_t first_row);  // first_row: of the tile among the batch's samples
//   void match(const quarn_package::TileColumns& tile, std::size_t row, std::uint64_t offset,
//              std::uint32_t duration, std::uint64_t visit);
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "column_filter.hpp"
#include "grouping.hpp"
#include "listing.hpp"
#include "record_columns.hpp"
#include "sample_filter.hpp"
#include "timeline.hpp"

namespace quarn_profile::detail {

struct WalkTotals {
  std::uint64_t sample_count = 0;
  std::uint64_t profile_span_cycles = 0;
  std::uint64_t matched_sample_count = 0;  // also the visit position of the next match
};

// One batch of columns. A query whose filters never look at a sample gets a
// walk without the per-sample test.
template <bool kEverySampleOfAdmittedTiles, typename Sink>
void walk_batch(const quarn_package::ProfileColumns& columns, const ColumnFilter& filter,
                WalkTotals& totals, Sink& sink) {
  std::size_t first_row = 0;  // of the tile in hand among the batch's samples
  for (std::size_t position = 0; position < columns.tile_count(); ++position) {
    const quarn_package::TileColumns tile = columns.tile(position);
    const std::size_t size = tile.size();
    const std::size_t tile_row = first_row;
    first_row += size;
    totals.sample_count += size;
    if (size == 0) continue;
    const std::uint32_t base = tile.start_cycle[0];
    const std::uint32_t* starts = tile.start_cycle.data();
    const std::uint32_t* ends = tile.end_cycle.data();
    if constexpr (Sink::kTakesSpan) {
      // The span first, in a pass over the two counter columns alone that the
      // compiler vectorises; the matching pass then reads them again from cache.
      std::uint64_t span = 0;
      for (std::size_t row = 0; row < size; ++row) {
        span = std::max(span, offset_on_timeline(starts[row], base) +
                                  static_cast<std::uint32_t>(ends[row] - starts[row]));
      }
      totals.profile_span_cycles = std::max(totals.profile_span_cycles, span);
    }
    if (!filter.admits_tile(tile.physical_tile)) continue;
    sink.start_tile(tile, position, tile_row);
    for (std::size_t row = 0; row < size; ++row) {
      std::uint64_t offset = offset_on_timeline(starts[row], base);
      auto sample_duration = static_cast<std::uint32_t>(ends[row] - starts[row]);
      if constexpr (!kEverySampleOfAdmittedTiles) {
        if (!filter.matches(tile, row, offset, sample_duration)) continue;
        // Past the span and the test, a clipped sample counts only its part
        // inside the window.
        if (filter.clips()) filter.clip(offset, sample_duration);
      }
      sink.match(tile, row, offset, sample_duration, totals.matched_sample_count++);
    }
  }
}

// Walks one batch of columns into `sink`, adding to `totals`.
template <typename Sink>
void walk_columns(const quarn_package::ProfileColumns& columns, const SampleFilter& filter,
                  WalkTotals& totals, Sink& sink) {
  const ColumnFilter column_filter(filter, columns);
  sink.start_batch(columns);
  if (column_filter.admits_every_sample()) {
    walk_batch<true>(columns, column_filter, totals, sink);
  } else {
    walk_batch<false>(columns, column_filter, totals, sink);
  }
}

// Walks a run of record tiles into `sink` a batch at a time; the sink is told
// which tile of `tiles` each batch starts at before the batch is walked
// (`sink.start_records(first_tile)`).
template <typename Sink>
void walk_records(std::span<const quarn_package::TileProfile> tiles, const SampleFilter& filter,
                  TextNeeds needs, WalkTotals& totals, Sink& sink) {
  RecordColumns batches(0, needs, filter);
  batches.for_each_batch(tiles,
                         [&](const quarn_package::ProfileColumns& batch, std::size_t first_tile) {
                           sink.start_records(first_tile);
                           walk_columns(batch, filter, totals, sink);
                         });
}

// The query's sink: each match folded into its group and offered to the
// listing, named by its row among the columns' samples or by its record.
class FoldInto {
 public:
  static constexpr bool kTakesSpan = true;

  // Candidates name their sample by its row among all samples of the columns walked.
  FoldInto(GroupTable& groups, CandidateSelection& candidates)
      : groups_(groups), candidates_(candidates), lists_(candidates.wanted()) {}
  // Candidates name their sample by its record in `tiles`.
  FoldInto(GroupTable& groups, CandidateSelection& candidates,
           std::span<const quarn_package::TileProfile> tiles)
      : FoldInto(groups, candidates) {
    records_ = tiles;
  }

  void start_records(std::size_t first_tile) { first_tile_ = first_tile; }
  void start_batch(const quarn_package::ProfileColumns& columns) {
    columns_ = &columns;
    groups_.start_columns(columns);
  }
  void start_tile(const quarn_package::TileColumns&, std::size_t position, std::size_t first_row) {
    groups_.start_tile();
    position_ = position;
    first_row_ = first_row;
  }
  // Inlined into the walk: a call per sample would cost more than the work.
  [[gnu::always_inline]] void match(const quarn_package::TileColumns& tile, std::size_t row,
                                    std::uint64_t offset, std::uint32_t sample_duration,
                                    std::uint64_t visit) {
    groups_.accumulate(tile.physical_tile, ColumnSample{columns_, &tile, row}, offset,
                       sample_duration);
    if (lists_ && candidates_.may_keep(sample_duration)) {
      candidates_.offer({.physical_tile = tile.physical_tile,
                         .offset = offset,
                         .duration = sample_duration,
                         .sample = name(row),
                         .visit = visit});
    }
  }

 private:
  std::uintptr_t name(std::size_t row) const {
    if (records_.empty()) return first_row_ + row;
    return reinterpret_cast<std::uintptr_t>(&records_[first_tile_ + position_].samples[row]);
  }

  GroupTable& groups_;
  CandidateSelection& candidates_;
  bool lists_;
  std::span<const quarn_package::TileProfile> records_;  // empty on columns
  std::size_t first_tile_ = 0;                           // of the batch, among records_
  const quarn_package::ProfileColumns* columns_ = nullptr;
  std::size_t position_ = 0;   // of the tile in hand in its batch
  std::size_t first_row_ = 0;  // of the tile in hand among the batch's samples
};

// Walks the columns: a candidate names its row among their samples, and its
// visit counts from 0 at the first tile.
inline WalkTotals walk(const quarn_package::ProfileColumns& columns, const SampleFilter& filter,
                       GroupTable& groups, CandidateSelection& candidates) {
  WalkTotals totals;
  FoldInto sink(groups, candidates);
  walk_columns(columns, filter, totals, sink);
  return totals;
}

// Walks the record tiles: a candidate names its record.
inline WalkTotals walk(std::span<const quarn_package::TileProfile> tiles,
                       const SampleFilter& filter, TextNeeds needs, GroupTable& groups,
                       CandidateSelection& candidates) {
  WalkTotals totals;
  FoldInto sink(groups, candidates, tiles);
  walk_records(tiles, filter, needs, totals, sink);
  return totals;
}

}  // namespace quarn_profile::detail
