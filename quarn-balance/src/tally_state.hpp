// The state of the two rounds, shared by the tallies and the answer's assembly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn_balance/balance.hpp"

namespace quarn_balance {

namespace detail {

// An occurrence's number as one key: the phase above the epoch.
inline std::uint64_t occurrence_key(std::uint32_t phase, std::uint32_t epoch) noexcept {
  return (std::uint64_t{phase} << 32U) | epoch;
}

// One tile's part in one occurrence.
struct Cell {
  std::uint64_t busy = 0;  // its matching samples' cycles
  bool ran = false;        // whether it has a matching sample there, of 0 cycles too
};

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
  std::vector<std::vector<detail::Cell>> cells;

  // The occurrences' figures over every column, row by row.
  struct RowFigures {
    std::uint64_t busy_tiles = 0;
    std::uint64_t held = 0;
    std::uint32_t holder = 0;
    std::uint64_t work = 0;
  };
  std::vector<RowFigures> row_figures() const;

  std::uint32_t column(std::uint32_t physical_tile);
  std::uint32_t row(std::uint64_t key);
};

struct CriticalTally::State {
  quarn_profile::Query query;
  quarn_profile::Query walk_query;
  std::vector<OccurrenceHolder> holders;  // ordered by phase, then epoch
  std::unordered_map<std::uint64_t, std::uint32_t> holder_of;
  std::map<std::string, detail::CriticalSum> groups;  // by name
};

}  // namespace quarn_balance
