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

constexpr std::string_view busy_magic = "quarn-balance-busy 1\n";

// Folds a run of tiles, either form, into the state.
template <typename Tiles>
void add_tiles(BusyTally::State& state, const Tiles& tiles) {
  const quarn_profile::QueryScope scope(state.query);
  const bool restricts = scope.restricts_tiles();
  std::vector<std::uint32_t> columns(tiles.size());
  for (std::size_t position = 0; position < tiles.size(); ++position) {
    const auto tile = tiles.tile(position);
    ++state.tile_count;
    state.sample_count += tile.sample_count();
    state.span_cycles = std::max(state.span_cycles, tile.span());
    // Every admitted tile is in T, a tile without matches too: it waits.
    if (!restricts || scope.admits_tile(tile.physical_tile())) {
      columns[position] = state.column(tile.physical_tile());
    }
  }

  quarn_profile::MatchWalk walk(state.query);
  std::size_t position = SIZE_MAX;
  std::uint32_t column = 0;
  std::uint64_t key = 0;
  detail::Cell* cell = nullptr;
  std::optional<typename Tiles::Tile> tile;
  tiles.visit(walk, [&](std::span<const quarn_profile::Match> matches) {
    state.matched_sample_count += matches.size();
    for (const quarn_profile::Match& match : matches) {
      if (match.tile_position != position) {
        position = match.tile_position;
        tile.emplace(tiles.tile(position));
        column = columns[position];
        cell = nullptr;
      }
      const std::uint64_t next =
          detail::occurrence_key(tile->phase(match.index), tile->epoch(match.index));
      // A tile's samples come occurrence after occurrence, so the cell mostly stays.
      if (cell == nullptr || next != key) {
        key = next;
        std::vector<detail::Cell>& row = state.rows[state.row(key)];
        if (row.size() <= column) row.resize(std::size_t{column} + 1);
        cell = &row[column];
      }
      cell->busy += match.duration;
      cell->ran = true;
    }
  });
}

}  // namespace

std::uint32_t BusyTally::State::column(std::uint32_t physical_tile) {
  const auto [found, added] =
      column_of.try_emplace(physical_tile, static_cast<std::uint32_t>(tiles.size()));
  if (added) tiles.push_back(physical_tile);
  return found->second;
}

std::uint32_t BusyTally::State::row(std::uint64_t key) {
  const auto [found, added] = row_of.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
  if (added) {
    keys.push_back(key);
    rows.emplace_back();
  }
  return found->second;
}

BusyTally::BusyTally(const quarn_profile::Query& query, std::uint64_t clock_hz)
    : state_(std::make_unique<State>()) {
  state_->query = query;
  state_->clock_hz = clock_hz;
}

BusyTally::BusyTally(std::unique_ptr<State> state) : state_(std::move(state)) {}
BusyTally::BusyTally(BusyTally&& other) noexcept = default;
BusyTally& BusyTally::operator=(BusyTally&& other) noexcept = default;
BusyTally::~BusyTally() = default;

void BusyTally::add(std::span<const quarn_package::TileProfile> tiles) {
  add_tiles(*state_, detail::RecordTiles{tiles});
}

void BusyTally::add(const quarn_package::ProfileColumns& tiles) {
  add_tiles(*state_, detail::ColumnTiles{tiles});
}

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

void BusyTally::merge(BusyTally&& other) {
  State& ours = *state_;
  State& theirs = *other.state_;
  if (ours.query != theirs.query || ours.clock_hz != theirs.clock_hz) {
    throw std::invalid_argument("balance tallies of different questions cannot merge");
  }
  ours.tile_count += theirs.tile_count;
  ours.sample_count += theirs.sample_count;
  ours.matched_sample_count += theirs.matched_sample_count;
  ours.span_cycles = std::max(ours.span_cycles, theirs.span_cycles);
  std::vector<std::uint32_t> columns;
  columns.reserve(theirs.tiles.size());
  for (const std::uint32_t physical_tile : theirs.tiles) {
    columns.push_back(ours.column(physical_tile));
  }
  for (std::size_t row = 0; row < theirs.keys.size(); ++row) {
    const std::vector<detail::Cell>& cells = theirs.rows[row];
    std::vector<detail::Cell>& into = ours.rows[ours.row(theirs.keys[row])];
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (!cells[column].ran) continue;
      const std::uint32_t target = columns[column];
      if (into.size() <= target) into.resize(std::size_t{target} + 1);
      into[target].busy += cells[column].busy;
      into[target].ran = true;
    }
  }
  other = BusyTally(ours.query, ours.clock_hz);
}

std::string BusyTally::to_bytes() const {
  const State& state = *state_;
  detail::ByteWriter out(busy_magic);
  out.number(state.clock_hz);
  out.number(state.tile_count);
  out.number(state.sample_count);
  out.number(state.matched_sample_count);
  out.number(state.span_cycles);
  out.number(state.tiles.size());
  for (const std::uint32_t physical_tile : state.tiles) out.number(physical_tile);
  out.number(state.keys.size());
  for (std::size_t row = 0; row < state.keys.size(); ++row) {
    out.number(state.keys[row]);
    const std::vector<detail::Cell>& cells = state.rows[row];
    const auto ran = std::count_if(cells.begin(), cells.end(),
                                   [](const detail::Cell& cell) { return cell.ran; });
    out.number(static_cast<std::uint64_t>(ran));
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (!cells[column].ran) continue;
      out.number(column);
      out.number(cells[column].busy);
    }
  }
  return out.take();
}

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
    const std::uint32_t physical_tile = in.number32();
    if (state->column_of.contains(physical_tile)) in.fail("list a tile twice");
    state->column(physical_tile);
  }
  for (std::uint64_t count = in.count(); count > 0; --count) {
    const std::uint64_t key = in.number();
    if (state->row_of.contains(key)) in.fail("list an occurrence twice");
    std::vector<detail::Cell>& cells = state->rows[state->row(key)];
    std::uint64_t next = 0;
    for (std::uint64_t ran = in.count(); ran > 0; --ran) {
      const std::uint64_t column = in.number();
      if (column < next || column >= state->tiles.size()) in.fail("name a tile out of order");
      next = column + 1;
      cells.resize(column + 1);
      cells[column] = {.busy = in.number(), .ran = true};
    }
  }
  in.finish();
  return BusyTally(std::move(state));
}

std::vector<OccurrenceHolder> BusyTally::holders() const {
  const State& state = *state_;
  std::vector<OccurrenceHolder> holders;
  holders.reserve(state.keys.size());
  for (std::size_t row = 0; row < state.keys.size(); ++row) {
    std::uint64_t held = 0;
    std::uint32_t holder = UINT32_MAX;
    bool found = false;
    const std::vector<detail::Cell>& cells = state.rows[row];
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (!cells[column].ran) continue;
      const std::uint32_t tile = state.tiles[column];
      if (!found || cells[column].busy > held || (cells[column].busy == held && tile < holder)) {
        held = cells[column].busy;
        holder = tile;
        found = true;
      }
    }
    const std::uint64_t key = state.keys[row];
    holders.push_back({.phase = static_cast<std::uint32_t>(key >> 32U),
                       .epoch = static_cast<std::uint32_t>(key),
                       .holder = holder});
  }
  std::sort(holders.begin(), holders.end(),
            [](const OccurrenceHolder& left, const OccurrenceHolder& right) {
              return detail::occurrence_key(left.phase, left.epoch) <
                     detail::occurrence_key(right.phase, right.epoch);
            });
  return holders;
}

}  // namespace quarn_balance
