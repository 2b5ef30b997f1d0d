// The state of the two rounds, shared by the tallies and the answer's assembly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn_balance/balance.hpp"

namespace quarn_balance {

namespace detail {

// An occurrence's number as one key: the phase above the epoch.
inline std::uint64_t occurrence_key(std::uint32_t phase, std::uint32_t epoch) noexcept {
  return (std::uint64_t{phase} << 32U) | epoch;
}

// A cell's place, for the rare cells that ran only samples of 0 cycles.
inline std::uint64_t cell_key(std::size_t column, std::size_t row) noexcept {
  return (std::uint64_t{column} << 32U) | row;
}

// Adds, saturating at 2^64 - 1.
inline std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right) noexcept {
  constexpr std::uint64_t most = ~std::uint64_t{0};
  return right > most - left ? most : left + right;
}

// The holders' samples of one group.
struct CriticalSum {
  std::map<std::string, std::string> dimensions;
  std::uint64_t cycles = 0;
  std::uint64_t samples = 0;
};

}  // namespace detail

struct BusyTally::State {
  quarn_profile::Query query;
  std::uint64_t clock_hz = 0;
  // The query's totals.
  std::uint64_t tile_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t matched_sample_count = 0;
  std::uint64_t span_cycles = 0;
  // T: one column per distinct admitted physical tile, in order of first appearance.
  std::vector<std::uint32_t> tiles;
  std::unordered_map<std::uint32_t, std::uint32_t> column_of;
  // One row per occurrence, in order of first appearance.
  std::vector<std::uint64_t> keys;
  std::unordered_map<std::uint64_t, std::uint32_t> row_of;
  // The cells column by column: a tile meets the occurrences in the order in which they were
  // first seen, so its samples walk its column forward. A column is as long as the rows it
  // has reached, the missing ones holding nothing.
  // A cell is a tile's busy cycles in an occurrence; one above 0 ran something there, one of
  // 0 did when `zero_ran` lists it (its samples all lasted 0 cycles).
  std::vector<std::vector<std::uint64_t>> cells;
  std::unordered_set<std::uint64_t> zero_ran;

  // The occurrences' figures over every column, row by row.
  struct RowFigures {
    std::uint64_t busy_tiles = 0;
    std::uint64_t held = 0;
    std::uint32_t holder = 0;
    std::uint64_t work = 0;
  };
  std::vector<RowFigures> row_figures() const;
  // The answer's row of occurrence `row`, from its figures.
  OccurrenceBalance occurrence(std::size_t row, const RowFigures& figures) const;

  std::uint32_t column(std::uint32_t physical_tile);
  std::uint32_t row(std::uint64_t key);
};

struct CriticalTally::State {
  quarn_profile::Query query;
  quarn_profile::Query walk_query;
  std::vector<OccurrenceHolder> holders;                       // ordered by phase, then epoch
  std::unordered_map<std::uint64_t, std::uint32_t> holder_of;  // an occurrence's place in holders
  std::map<std::string, detail::CriticalSum> groups;           // by name
};

}  // namespace quarn_balance
