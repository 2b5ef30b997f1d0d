// The first round: each tile's busy cycles in each occurrence, and the query's totals.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "quarn_profile/matches.hpp"
#include "quarn_profile/query_scope.hpp"
#include "tally_bytes.hpp"
#include "tally_state.hpp"
#include "tile_forms.hpp"

namespace quarn_balance {
namespace {

// Both to_bytes and from_bytes use this, so they must change together with the layout they share.
constexpr std::string_view busy_magic = "quarn-balance-busy 1\n";

// Folds a run of tiles, either form, into the state.
template <typename Tiles>
void add_tiles(BusyTally::State& state, const Tiles& tiles) {
  // Works in two passes: the first counts the tiles and gives the admitted ones their columns, the
  // second adds the durations of the matches to the cells.
  const quarn_profile::QueryScope scope(state.query);
  const bool restricts = scope.restricts_tiles();
  // Maps a position in this run to a column. A tile the filter turns away keeps 0, which is also a
  // real column number, so the second pass relies on the walk, given the same query, yielding no
  // matches for that tile.
  std::vector<std::uint32_t> columns(tiles.size());
  for (std::size_t position = 0; position < tiles.size(); ++position) {
    const auto tile = tiles.tile(position);
    // These totals are taken before the filter, so they cover tiles the query leaves out;
    // matched_sample_count below counts matches only.
    ++state.tile_count;
    state.sample_count += tile.sample_count();
    state.span_cycles = std::max(state.span_cycles, tile.span());
    // Every admitted tile is in T, a tile without matches too: it waits.
    if (!restricts || scope.admits_tile(tile.physical_tile())) {
      columns[position] = state.column(tile.physical_tile());
    }
  }

  quarn_profile::MatchWalk walk(state.query);
  // The cursor lives outside the callback so that it carries over from one span of matches to the
  // next. SIZE_MAX equals no real position, so the first match loads its tile.
  std::size_t position = SIZE_MAX;
  // Points into state.cells, which must not grow during the walk. It does not, because the first
  // pass has already made the columns.
  std::vector<std::uint64_t>* cells = nullptr;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  std::uint32_t previous = UINT32_MAX;  // the tile's row before `row`
  std::uint64_t key = 0;
  // The current cell, or null when this tile has no current row yet.
  std::uint64_t* cell = nullptr;
  std::optional<typename Tiles::Tile> tile;
  tiles.visit(walk, [&](std::span<const quarn_profile::Match> matches) {
    state.matched_sample_count += matches.size();
    for (const quarn_profile::Match& match : matches) {
      if (match.tile_position != position) {
        position = match.tile_position;
        tile.emplace(tiles.tile(position));
        column = columns[position];
        cells = &state.cells[column];
        // Tiles mostly run every occurrence met so far: room for them all at once rather than
        // a column grown by copies.
        if (cells->capacity() < state.keys.size()) cells->reserve(state.keys.size());
        // The old cell belongs to the previous tile. Clearing it forces a fresh lookup even if
        // this tile starts in the occurrence where that one ended.
        cell = nullptr;
        previous = UINT32_MAX;
      }
      const std::uint64_t next =
          detail::occurrence_key(tile->phase(match.index), tile->epoch(match.index));
      // Consecutive matches of one occurrence skip the lookup and keep adding to the same cell.
      if (cell == nullptr || next != key) {
        key = next;
        // Every tile meets the occurrences in the same order: mostly the row after the last,
        // or, where the samples of two occurrences interleave, the row before it.
        std::uint32_t found = 0;
        // With rows A, B, C and a tile meeting A, B, A, B, the first A is looked up, B is the row
        // after it, the second A is found as the previous row, and B is again the row after.
        // Without a current cell, row is left over from another tile and is not used.
        if (cell != nullptr && row + 1 < state.keys.size() && state.keys[row + 1] == key) {
          found = row + 1;
        } else if (previous != UINT32_MAX && state.keys[previous] == key) {
          found = previous;
        } else {
          // The slow path, a map lookup, which also gives a key not met before the next row
          // number.
          found = state.row(key);
        }
        if (cell != nullptr) previous = row;
        row = found;
        // Resizing can move the storage, so the cell's address is taken only afterwards.
        if (cells->size() <= row) cells->resize(std::size_t{row} + 1);
        cell = &(*cells)[row];
      }
      // Marks a cell that has run but holds no cycles. Durations 0 then 5 leave the mark beside a
      // cell of 5, while 5 then 0 sets none. Readers must therefore check the cell before taking a
      // mark to mean 0 cycles.
      if (match.duration == 0 && *cell == 0) {
        state.zero_ran.insert(detail::cell_key(column, row));
      }
      *cell += match.duration;
    }
  });
}

}  // namespace

// Finds the tile's column or adds one. tiles, cells and column_of grow together here, so a column
// number is valid in both vectors.
std::uint32_t BusyTally::State::column(std::uint32_t physical_tile) {
  const auto [found, added] =
      column_of.try_emplace(physical_tile, static_cast<std::uint32_t>(tiles.size()));
  if (added) {
    tiles.push_back(physical_tile);
    cells.emplace_back();
  }
  return found->second;
}

// Finds the occurrence's row or adds one. The columns are not lengthened here, so code that reads
// a cell by row has to check the column's size first.
std::uint32_t BusyTally::State::row(std::uint64_t key) {
  const auto [found, added] = row_of.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
  if (added) keys.push_back(key);
  return found->second;
}

BusyTally::BusyTally(const quarn_profile::Query& query, std::uint64_t clock_hz)
    : state_(std::make_unique<State>()) {
  state_->query = query;
  state_->clock_hz = clock_hz;
}

BusyTally::BusyTally(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is complete, because a unique_ptr
// needs the full type to delete it. A moved-from tally has no state and must be assigned before it
// is used again.
BusyTally::BusyTally(BusyTally&& other) noexcept = default;
BusyTally& BusyTally::operator=(BusyTally&& other) noexcept = default;
BusyTally::~BusyTally() = default;

void BusyTally::add(std::span<const quarn_package::TileProfile> tiles) {
  add_tiles(*state_, detail::RecordTiles{tiles});
}

void BusyTally::add(const quarn_package::ProfileColumns& tiles) {
  add_tiles(*state_, detail::ColumnTiles{tiles});
}

// Does for tiles without matches what the first pass of add_tiles does: an admitted tile gets a
// column with no cells, and tiles the filter rejects still count in the totals.
void BusyTally::add_unmatched(std::span<const std::uint32_t> physical_tiles,
                              std::uint64_t sample_count, std::uint64_t span_cycles) {
  State& state = *state_;
  const quarn_profile::QueryScope scope(state.query);
  for (const std::uint32_t physical_tile : physical_tiles) {
    if (!scope.restricts_tiles() || scope.admits_tile(physical_tile)) state.column(physical_tile);
  }
  state.tile_count += physical_tiles.size();
  state.sample_count += sample_count;
  state.span_cycles = std::max(state.span_cycles, span_cycles);
}

// Adds the other tally's figures into this one, translating its row and column numbers, since each
// tally numbers them in the order it met them.
void BusyTally::merge(BusyTally&& other) {
  State& ours = *state_;
  State& theirs = *other.state_;
  // Checked before anything changes, so a refused merge leaves both tallies as they were.
  if (ours.query != theirs.query || ours.clock_hz != theirs.clock_hz) {
    throw std::invalid_argument("balance tallies of different questions cannot merge");
  }
  ours.tile_count += theirs.tile_count;
  ours.sample_count += theirs.sample_count;
  ours.matched_sample_count += theirs.matched_sample_count;
  ours.span_cycles = std::max(ours.span_cycles, theirs.span_cycles);
  std::vector<std::uint32_t> rows;
  rows.reserve(theirs.keys.size());
  // Gives our row for each of their rows. If ours has A, B and theirs has B, C, then C is added
  // and rows is 1, 2.
  for (const std::uint64_t key : theirs.keys) rows.push_back(ours.row(key));
  std::vector<std::uint32_t> columns;
  columns.reserve(theirs.tiles.size());
  // All columns are added before the cell loop, which holds references into ours.cells that a new
  // column could invalidate.
  for (const std::uint32_t physical_tile : theirs.tiles)
    columns.push_back(ours.column(physical_tile));
  // Rows met in the same order (as tallies of runs of one profile mostly are) keep their
  // numbers: a tile new to ours then takes its column as it is.
  bool same_rows = true;
  for (std::size_t row = 0; row < rows.size() && same_rows; ++row) same_rows = rows[row] == row;
  for (std::size_t column = 0; column < theirs.tiles.size(); ++column) {
    std::vector<std::uint64_t>& into = ours.cells[columns[column]];
    if (same_rows && into.empty()) {
      into = std::move(theirs.cells[column]);
      continue;
    }
    const std::vector<std::uint64_t>& cells = theirs.cells[column];
    for (std::size_t row = 0; row < cells.size(); ++row) {
      // Zeros add nothing and would only lengthen the column; cells that ran 0 cycles are carried
      // over by their marks below.
      if (cells[row] == 0) continue;
      const std::uint32_t target = rows[row];
      if (into.size() <= target) into.resize(std::size_t{target} + 1);
      into[target] += cells[row];
    }
  }
  for (const std::uint64_t key : theirs.zero_ran) {
    // The mark holds the column in its high 32 bits and the row in its low 32, and both are
    // translated. The target cell may hold cycles in ours, which readers of the marks allow for.
    ours.zero_ran.insert(detail::cell_key(columns[key >> 32U], rows[key & 0xffffffffU]));
  }
  // Leaves the other tally empty but usable for the same question, since some of its columns have
  // been moved out.
  other = BusyTally(ours.query, ours.clock_hz);
}

// Writes the totals, the occurrence keys in row order, each tile with its non-zero cells, then the
// cells that ran 0 cycles. The query is not written; from_bytes has to be given it.
std::string BusyTally::to_bytes() const {
  const State& state = *state_;
  detail::ByteWriter out(busy_magic);
  out.number(state.clock_hz);
  out.number(state.tile_count);
  out.number(state.sample_count);
  out.number(state.matched_sample_count);
  out.number(state.span_cycles);
  out.number(state.keys.size());
  for (const std::uint64_t key : state.keys) out.number(key);
  out.number(state.tiles.size());
  for (std::size_t column = 0; column < state.tiles.size(); ++column) {
    out.number(state.tiles[column]);
    const std::vector<std::uint64_t>& cells = state.cells[column];
    out.number(static_cast<std::uint64_t>(
        std::count_if(cells.begin(), cells.end(), [](std::uint64_t busy) { return busy > 0; })));
    for (std::size_t row = 0; row < cells.size(); ++row) {
      if (cells[row] == 0) continue;
      out.number(row);
      out.number(cells[row]);
    }
  }
  // Then the cells that ran only samples of 0 cycles, in order.
  std::vector<std::uint64_t> zero_ran;
  // Marks whose cell has since gained cycles are dropped, as from_bytes refuses them.
  for (const std::uint64_t key : state.zero_ran) {
    const std::size_t column = key >> 32U;
    const std::size_t row = key & 0xffffffffU;
    if (row >= state.cells[column].size() || state.cells[column][row] == 0) {
      zero_ran.push_back(key);
    }
  }
  // from_bytes accepts these keys only in ascending order.
  std::sort(zero_ran.begin(), zero_ran.end());
  out.number(zero_ran.size());
  for (const std::uint64_t key : zero_ran) {
    out.number(key >> 32U);
    out.number(key & 0xffffffffU);
  }
  return out.take();
}

// Rebuilds the state through row and column, so the maps need not be stored. The checks count on
// fail not returning, since the code after them uses the value just tested.
BusyTally BusyTally::from_bytes(const quarn_profile::Query& query, std::string_view bytes) {
  detail::ByteReader in(bytes, busy_magic, "balance tally");
  auto state = std::make_unique<State>();
  state->query = query;
  state->clock_hz = in.number();
  state->tile_count = in.number();
  state->sample_count = in.number();
  state->matched_sample_count = in.number();
  state->span_cycles = in.number();
  for (std::uint64_t count = in.count(); count > 0; --count) {
    const std::uint64_t key = in.number();
    // Tested first because row would quietly return the old number for a repeat, and later rows
    // would then be misnumbered.
    if (state->row_of.contains(key)) in.fail("list an occurrence twice");
    state->row(key);
  }
  for (std::uint64_t count = in.count(); count > 0; --count) {
    const std::uint32_t physical_tile = in.number32();
    if (state->column_of.contains(physical_tile)) in.fail("list a tile twice");
    const std::uint32_t column = state->column(physical_tile);
    std::vector<std::uint64_t>& cells = state->cells[column];
    // The lowest row still allowed for this tile: after row 2 it is 3, so a second 2 or an earlier
    // row is refused.
    std::uint64_t next = 0;
    for (std::uint64_t ran = in.count(); ran > 0; --ran) {
      const std::uint64_t row = in.number();
      if (row < next || row >= state->keys.size()) in.fail("name an occurrence out of order");
      next = row + 1;
      const std::uint64_t busy = in.number();
      if (busy == 0) in.fail("hold a busy cell of 0 cycles");
      // Rows skipped since the last cell are filled with 0.
      cells.resize(row + 1);
      cells[row] = busy;
    }
  }
  // 0 is also the key of column 0, row 0. The test for an empty set below lets that key come first
  // but refuses it a second time.
  std::uint64_t previous = 0;
  for (std::uint64_t count = in.count(); count > 0; --count) {
    const std::uint64_t column = in.number();
    const std::uint64_t row = in.number();
    if (column >= state->tiles.size() || row >= state->keys.size()) {
      in.fail("name a cell out of range");
    }
    const std::uint64_t key = detail::cell_key(column, row);
    if (key < previous || (key == previous && !state->zero_ran.empty()) ||
        (row < state->cells[column].size() && state->cells[column][row] > 0)) {
      in.fail("list cells out of order");
    }
    previous = key;
    state->zero_ran.insert(key);
  }
  in.finish();
  return BusyTally(std::move(state));
}

// Finds, for each row, how many tiles ran, their summed cycles, and the tile with the most. Tiles
// 7 and 3 at 40 cycles each give 2 busy tiles, 80 work, 40 held and holder 3.
std::vector<BusyTally::State::RowFigures> BusyTally::State::row_figures() const {
  std::vector<RowFigures> figures(keys.size());
  // Needed because a fresh figure's held cycles of 0 could also be a real value; the first tile to
  // run is taken regardless. Ties go to the lower tile number, so the order of columns and marks
  // does not affect the answer.
  std::vector<bool> found(keys.size());
  const auto take = [&](std::uint32_t tile, std::size_t row, std::uint64_t busy) {
    RowFigures& figure = figures[row];
    ++figure.busy_tiles;
    figure.work += busy;
    if (!found[row] || busy > figure.held || (busy == figure.held && tile < figure.holder)) {
      figure.held = busy;
      figure.holder = tile;
      found[row] = true;
    }
  };
  for (std::size_t column = 0; column < tiles.size(); ++column) {
    const std::uint32_t tile = tiles[column];
    for (std::size_t row = 0; row < cells[column].size(); ++row) {
      if (cells[column][row] > 0) take(tile, row, cells[column][row]);
    }
  }
  for (const std::uint64_t key : zero_ran) {
    const std::size_t column = key >> 32U;
    const std::size_t row = key & 0xffffffffU;
    // A marked cell that holds cycles was counted in the loop above, and taking it again would
    // count its tile twice.
    if (row >= cells[column].size() || cells[column][row] == 0) take(tiles[column], row, 0);
  }
  return figures;
}

// Names the holder of each occurrence in order of phase, then epoch. CriticalTally gains from that
// order, and its from_bytes requires it.
std::vector<OccurrenceHolder> BusyTally::holders() const {
  const State& state = *state_;
  const std::vector<State::RowFigures> figures = state.row_figures();
  std::vector<OccurrenceHolder> holders;
  holders.reserve(state.keys.size());
  for (std::size_t row = 0; row < state.keys.size(); ++row) {
    const std::uint64_t key = state.keys[row];
    // The phase is the high 32 bits of the key and the epoch the low 32, which the second cast
    // keeps.
    holders.push_back({.phase = static_cast<std::uint32_t>(key >> 32U),
                       .epoch = static_cast<std::uint32_t>(key),
                       .holder = figures[row].holder});
  }
  std::sort(holders.begin(), holders.end(),
            [](const OccurrenceHolder& left, const OccurrenceHolder& right) {
              return detail::occurrence_key(left.phase, left.epoch) <
                     detail::occurrence_key(right.phase, right.epoch);
            });
  return holders;
}

}  // namespace quarn_balance
