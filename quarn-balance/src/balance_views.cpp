// The first round's cells for pictures: binned into a bounded matrix, or one occurrence whole,
// and the holder's samples in an occurrence.
#include "quarn_balance/balance_views.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "quarn_package/step_kind.hpp"
#include "quarn_profile/matches.hpp"
#include "tally_state.hpp"

namespace quarn_balance {
namespace {

// The bin of each of `count` items in `bins` bins: items [count k / bins, count (k + 1) / bins)
// go to bin k.
std::vector<std::uint32_t> bin_of_items(std::size_t count, std::size_t bins) {
  // Ten items in 3 bins split at 0, 3, 6 and 10, giving sizes 3, 3 and 4. No bin is empty as long
  // as bins is at most count, which the caller ensures by clamping. With no items and no bins the
  // result is empty.
  std::vector<std::uint32_t> bin_of(count);
  for (std::size_t bin = 0; bin < bins; ++bin) {
    const std::size_t first = count * bin / bins;
    const std::size_t end = count * (bin + 1) / bins;
    std::fill(bin_of.begin() + static_cast<std::ptrdiff_t>(first),
              bin_of.begin() + static_cast<std::ptrdiff_t>(end), static_cast<std::uint32_t>(bin));
  }
  return bin_of;
}

// The positions 0..count-1 ordered by `key` ascending.
template <typename Key>
std::vector<std::size_t> ordered_by(std::size_t count, const Key& key) {
  // Sorts positions rather than the data, so the tally's own column and row numbers stay valid.
  // The sort is not stable, but tiles and occurrence keys are unique in a tally, so the order is
  // still fixed.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t left, std::size_t right) { return key(left) < key(right); });
  return order;
}

}  // namespace

// Columns and rows are numbered in the order the tally met them, while bins must cover
// neighbouring tiles and phases. Each item is therefore sorted to a place, the place gives the
// bin, and the bin is stored back under the original number for the cell loop at the end.
BusyMatrix busy_matrix(const BusyTally& busy, std::size_t tile_bins, std::size_t occurrence_bins) {
  const BusyTally::State& state = *busy.state_;
  BusyMatrix matrix{.tiles = state.tiles.size(), .occurrences = state.keys.size()};
  const std::size_t tile_count = state.tiles.size();
  const std::size_t row_count = state.keys.size();
  // A request for 0 bins becomes 1, and a request for 64 bins over 10 tiles becomes 10. An empty
  // tally gives 0 bins, so the loops below do nothing.
  const std::size_t tile_binned = std::min(std::max<std::size_t>(tile_bins, 1), tile_count);
  const std::size_t row_binned = std::min(std::max<std::size_t>(occurrence_bins, 1), row_count);

  // The bin of each column and each row, through their places in order.
  const std::vector<std::size_t> columns =
      ordered_by(tile_count, [&](std::size_t column) { return state.tiles[column]; });
  const std::vector<std::size_t> rows =
      ordered_by(row_count, [&](std::size_t row) { return state.keys[row]; });
  const std::vector<std::uint32_t> tile_bin_at = bin_of_items(tile_count, tile_binned);
  const std::vector<std::uint32_t> row_bin_at = bin_of_items(row_count, row_binned);
  // Indexed by the tally's column and row numbers, not by sorted place, so the cells can be read
  // in storage order.
  std::vector<std::uint32_t> bin_of_column(tile_count);
  std::vector<std::uint32_t> bin_of_row(row_count);

  matrix.tile_bins.resize(tile_binned);
  // Places go up in tile order, so the first tile to reach an empty bin is its lowest and the last
  // one written is its highest.
  for (std::size_t place = 0; place < tile_count; ++place) {
    const std::uint32_t physical_tile = state.tiles[columns[place]];
    TileBin& bin = matrix.tile_bins[tile_bin_at[place]];
    if (bin.tiles == 0) bin.first_tile = physical_tile;
    bin.last_tile = physical_tile;
    ++bin.tiles;
    bin_of_column[columns[place]] = tile_bin_at[place];
  }

  // This walks the whole tally, so it is done once for all rows rather than per occurrence.
  const std::vector<BusyTally::State::RowFigures> figures = state.row_figures();
  matrix.occurrence_bins.resize(row_binned);
  // The greatest idle cycles met so far in each bin. A bin's first occurrence is taken whatever
  // its idle cycles, so a bin whose occurrences are all at 0 idle still names a widest one.
  std::vector<std::uint64_t> widest_idle(row_binned, 0);
  for (std::size_t place = 0; place < row_count; ++place) {
    const std::size_t row = rows[place];
    const OccurrenceBalance occurrence = state.occurrence(row, figures[row]);
    OccurrenceBin& bin = matrix.occurrence_bins[row_bin_at[place]];
    // In phase order, the first of equal idle cycles stays the widest.
    if (bin.occurrences == 0 || occurrence.idle_cycles > widest_idle[row_bin_at[place]]) {
      widest_idle[row_bin_at[place]] = occurrence.idle_cycles;
      bin.widest_phase = occurrence.phase;
      bin.widest_epoch = occurrence.epoch;
      bin.widest_holder = occurrence.holder;
    }
    if (bin.occurrences == 0) {
      bin.first_phase = occurrence.phase;
      bin.first_epoch = occurrence.epoch;
    }
    bin.last_phase = occurrence.phase;
    bin.last_epoch = occurrence.epoch;
    // Counted only after both tests for an empty bin above; moving it up would leave the first and
    // widest fields unset.
    ++bin.occurrences;
    bin.held_cycles = detail::saturating_add(bin.held_cycles, occurrence.held_cycles);
    bin.work_cycles = detail::saturating_add(bin.work_cycles, occurrence.work_cycles);
    bin.idle_cycles = detail::saturating_add(bin.idle_cycles, occurrence.idle_cycles);
    bin_of_row[row] = row_bin_at[place];
  }

  matrix.busy_cycles.assign(tile_binned * row_binned, 0);
  for (std::size_t column = 0; column < tile_count; ++column) {
    // Points at the start of this tile bin's stretch of the flat matrix, row_binned cells long.
    std::uint64_t* const bin_row = matrix.busy_cycles.data() + bin_of_column[column] * row_binned;
    const std::vector<std::uint64_t>& cells = state.cells[column];
    // A column is only as long as the last row its tile reached, so the loop runs to its own size;
    // the rows past it would add 0.
    for (std::size_t row = 0; row < cells.size(); ++row) {
      std::uint64_t& cell = bin_row[bin_of_row[row]];
      cell = detail::saturating_add(cell, cells[row]);
    }
  }
  return matrix;
}

// Gives nullopt for an occurrence the tally has not met. Otherwise each tile of the tally gets an
// entry, including those that did not run in it.
std::optional<OccurrenceTiles> occurrence_tiles(const BusyTally& busy, std::uint32_t phase,
                                                std::uint32_t epoch) {
  const BusyTally::State& state = *busy.state_;
  const auto found = state.row_of.find(detail::occurrence_key(phase, epoch));
  if (found == state.row_of.end()) return std::nullopt;
  const std::size_t row = found->second;
  const std::vector<BusyTally::State::RowFigures> figures = state.row_figures();
  OccurrenceTiles answer{.occurrence = state.occurrence(row, figures[row])};
  answer.tiles.reserve(state.tiles.size());
  for (std::size_t column = 0; column < state.tiles.size(); ++column) {
    const std::vector<std::uint64_t>& cells = state.cells[column];
    const std::uint64_t cycles = row < cells.size() ? cells[row] : 0;
    // A stored 0, or a row past the column's end, does not say whether the tile ran; the zero_ran
    // mark settles it.
    answer.tiles.push_back(
        {.physical_tile = state.tiles[column],
         .busy_cycles = cycles,
         .ran = cycles > 0 || state.zero_ran.contains(detail::cell_key(column, row))});
  }
  // Busiest first, with ties to the lower tile number, the same tie rule row_figures uses. The
  // first entry is thus the holder when any tile was busy. If all are at 0 it may not be: with
  // tile 3 idle and tile 5 having run 0 cycles, 5 is the holder but 3 is listed first.
  std::sort(answer.tiles.begin(), answer.tiles.end(),
            [](const TileBusy& left, const TileBusy& right) {
              if (left.busy_cycles != right.busy_cycles)
                return left.busy_cycles > right.busy_cycles;
              return left.physical_tile < right.physical_tile;
            });
  return answer;
}

// Gathers the holder's matches from all the runs as small positions, keeps the longest up to the
// limit, and only then looks up their texts.
std::vector<quarn_profile::SampleRecord> holder_samples(
    std::span<const quarn_package::ProfileColumns> runs, const quarn_profile::Query& query,
    const OccurrenceHolder& holder, std::size_t limit) {
  // The holder passed the tile filter and the phase the phase filter: narrowed to them, the
  // walk skips every other tile and phase.
  quarn_profile::Query narrow = query;
  narrow.tiles = {holder.holder};
  narrow.phases = {holder.phase};
  // A tile position and index mean something only within one run, so the run's number is kept with
  // them.
  struct Found {
    std::size_t run = 0;
    std::size_t tile_position = 0;
    std::size_t index = 0;
    std::uint64_t offset = 0;
    std::uint32_t duration = 0;
  };
  std::vector<Found> found;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    quarn_profile::MatchWalk walk(narrow);
    walk.visit(runs[run], [&](std::span<const quarn_profile::Match> matches) {
      for (const quarn_profile::Match& match : matches) {
        // The narrowed query fixes the tile and phase but not the epoch, so other epochs of the
        // phase are dropped here.
        if (runs[run].tile(match.tile_position).epoch[match.index] != holder.epoch) continue;
        found.push_back({.run = run,
                         .tile_position = match.tile_position,
                         .index = match.index,
                         .offset = match.offset,
                         .duration = match.duration});
      }
    });
  }
  // Stable, so samples of equal duration stay in run order and, within a run, in the order the
  // walk gave them.
  std::stable_sort(found.begin(), found.end(), [](const Found& left, const Found& right) {
    return left.duration > right.duration;
  });
  // Cutting before the records are built avoids copying texts for samples that would be dropped. A
  // limit of 0 gives an empty answer.
  if (found.size() > limit) found.resize(limit);

  std::vector<quarn_profile::SampleRecord> samples;
  samples.reserve(found.size());
  for (const Found& sample : found) {
    // Text and metadata references are resolved against the columns of the run the sample came
    // from.
    const quarn_package::ProfileColumns& columns = runs[sample.run];
    const quarn_package::SampleRow row = columns.tile(sample.tile_position).row(sample.index);
    quarn_profile::SampleRecord record{.physical_tile = holder.holder,
                                       .offset = sample.offset,
                                       .duration = sample.duration,
                                       .phase = row.phase,
                                       .epoch = row.epoch,
                                       .kind = std::string(quarn_package::step_kind_name(row.kind)),
                                       .operation = std::string(columns.text(row.operation)),
                                       .kernel = std::string(columns.text(row.kernel))};
    for (const quarn_package::MetadataTexts& entry : columns.metadata(row.metadata)) {
      record.metadata.push_back({.name = std::string(columns.text(entry.name)),
                                 .value = std::string(columns.text(entry.value))});
    }
    samples.push_back(std::move(record));
  }
  return samples;
}

}  // namespace quarn_balance
