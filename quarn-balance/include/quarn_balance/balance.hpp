// File: quarn_balance/balance.hpp
//
// The balance of a tiled run: every phase occurrence ends when its busiest
// tile ends, so for each (phase, epoch) it names the tile that held it, how
// long it held it, how long the other tiles waited, and which groups of
// samples lie on that path. Built on the engine's public walk (MatchWalk):
// the same filters, placement, clipping and group names as `query`.
//
//   quarn_balance::BalanceQuestion question{.query = {.kind = quarn_profile::StepKind::Compute}};
//   quarn_balance::BalanceReport answer = quarn_balance::balance(report, question);
//   for (const auto& row : answer.occurrences) use(row.phase, row.holder, row.idle_cycles);
//
// Every integer is exact; a figure that does not fit in 64 bits saturates at 2^64 - 1. The
// work takes two rounds over the samples: the first sums each tile's busy cycles per
// occurrence (`BusyTally`), which names the holders; the second sums the holders' samples by
// group (`CriticalTally`). Each round's state covers a run of tiles and merges exactly with
// any other run's, whatever the split, a physical tile possibly in several runs: memory is of
// the order of occurrences x tiles, never of samples.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_balance {

// The order of the occurrences: idle cycles descending (the default), held cycles descending,
// balance ascending, or by phase; ties always go by phase, then epoch, ascending.
enum class BalanceOrder { Idle, Held, Balance, Phase };

struct BalanceOrderName {
  BalanceOrder value;
  std::string_view option;  // --sort-by, sort_by=
};

inline constexpr std::array<BalanceOrderName, 4> balance_order_names = {{
    {BalanceOrder::Idle, "idle"},
    {BalanceOrder::Held, "held"},
    {BalanceOrder::Balance, "balance"},
    {BalanceOrder::Phase, "phase"},
}};

// The question: the query's filters, its grouping (of the critical path), `reverse` (of the
// occurrences) and `limit` (of each list); its sort_by, percentiles, histogram and
// sample_limit play no part.
struct BalanceQuestion {
  quarn_profile::Query query;
  BalanceOrder order = BalanceOrder::Idle;

  bool operator==(const BalanceQuestion&) const = default;
};

// The run as a whole, over every occurrence.
struct RunBalance {
  std::uint64_t tiles = 0;        // |T|: distinct physical tiles that the tile filter admits
  std::uint64_t occurrences = 0;  // (phase, epoch) pairs with a matching sample
  std::uint64_t held_cycles = 0;  // the run's length if each phase lasts as its busiest tile
  std::uint64_t work_cycles = 0;  // every matching sample's cycles
  std::uint64_t idle_cycles = 0;  // the cycles tiles waited for the holders
  double balance = 0.0;           // work / (tiles x held); 0.0 when that is 0

  bool operator==(const RunBalance&) const = default;
};

// One phase occurrence.
struct OccurrenceBalance {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint64_t busy_tiles = 0;   // tiles with a matching sample in it, of 0 cycles too
  std::uint64_t held_cycles = 0;  // the largest busy cycles of a tile
  std::uint32_t holder = 0;       // the smallest tile that ran something and reached it
  std::uint64_t work_cycles = 0;  // busy cycles summed over the tiles
  double mean_cycles = 0.0;       // work / tiles
  double balance = 0.0;           // work / (tiles x held); 0.0 when held is 0
  std::uint64_t idle_cycles = 0;  // tiles x held - work

  bool operator==(const OccurrenceBalance&) const = default;
};

// A tile that held at least one occurrence.
struct BalanceHolder {
  std::uint32_t physical_tile = 0;
  std::uint64_t held_count = 0;   // occurrences it held
  std::uint64_t held_cycles = 0;  // their held cycles summed

  bool operator==(const BalanceHolder&) const = default;
};

// A group of the holders' samples: what sets the run's length.
struct CriticalGroup {
  std::string name;  // as `query` names the group
  std::map<std::string, std::string> dimensions;
  std::uint64_t critical_cycles = 0;   // the holders' matching samples' cycles in it
  std::uint64_t critical_samples = 0;  // and their number
  double share = 0.0;                  // critical / the run's held cycles; 0.0 when that is 0

  bool operator==(const CriticalGroup&) const = default;
};

struct BalanceReport {
  // The query's totals, as `query` gives them (clock_hz to window_to); no groups or samples.
  quarn_profile::QueryReport totals;
  RunBalance run;
  std::vector<OccurrenceBalance> occurrences;  // in the question's order, cut to its limit
  std::vector<BalanceHolder> holders;  // held cycles descending, then tile; cut to the limit
  std::vector<CriticalGroup> groups;   // critical cycles descending, then name; cut likewise

  bool operator==(const BalanceReport&) const = default;
};

// Answers the question about a whole profile, as records or as columns (the same answer).
BalanceReport balance(const quarn_package::ProfileReport& report, const BalanceQuestion& question);
BalanceReport balance(const quarn_package::ProfileColumns& columns,
                      const BalanceQuestion& question);

// The holder of one occurrence, found by the first round, which the second round needs.
class CriticalTally;
// The views of the first round for pictures (balance_views.hpp).
struct BusyMatrix;
struct OccurrenceTiles;

struct OccurrenceHolder {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t holder = 0;

  bool operator==(const OccurrenceHolder&) const = default;
};

// The first round over a run of tiles: the query's totals, the tiles of T, and each tile's
// busy cycles in each occurrence. Runs merge in any order.
class BusyTally {
 public:
  BusyTally(const quarn_profile::Query& query, std::uint64_t clock_hz);
  BusyTally(BusyTally&& other) noexcept;
  BusyTally& operator=(BusyTally&& other) noexcept;
  ~BusyTally();

  void add(std::span<const quarn_package::TileProfile> tiles);
  void add(const quarn_package::ProfileColumns& tiles);
  // Counts tiles known (from a file's index, say) to hold no matching sample: they count in
  // the totals and, when the tile filter admits them, in T.
  void add_unmatched(std::span<const std::uint32_t> physical_tiles, std::uint64_t sample_count,
                     std::uint64_t span_cycles);
  // Takes in `other`, a tally of the same query and clock rate over other tiles; throws
  // std::invalid_argument when they differ. `other` is left empty.
  void merge(BusyTally&& other);
  // Every occurrence's holder, ordered by phase then epoch.
  std::vector<OccurrenceHolder> holders() const;
  // An encoding of the tally without its query, to move it between processes; from_bytes
  // takes the same query back and throws std::invalid_argument on any bytes that to_bytes
  // did not produce.
  std::string to_bytes() const;
  static BusyTally from_bytes(const quarn_profile::Query& query, std::string_view bytes);

  struct State;

 private:
  explicit BusyTally(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend BalanceReport finish_balance(const BalanceQuestion&, const BusyTally&,
                                      const CriticalTally&);
  friend BusyMatrix busy_matrix(const BusyTally&, std::size_t, std::size_t);
  friend std::optional<OccurrenceTiles> occurrence_tiles(const BusyTally&, std::uint32_t,
                                                         std::uint32_t);
};

// The second round over a run of tiles: the holders' matching samples summed by group.
class CriticalTally {
 public:
  CriticalTally(const quarn_profile::Query& query, std::vector<OccurrenceHolder> holders);
  CriticalTally(CriticalTally&& other) noexcept;
  CriticalTally& operator=(CriticalTally&& other) noexcept;
  ~CriticalTally();

  void add(std::span<const quarn_package::TileProfile> tiles);
  void add(const quarn_package::ProfileColumns& tiles);
  // The query narrowed to the holders' tiles: a part of a profile that it rules out (by a
  // file's index, say) need not be added at all.
  const quarn_profile::Query& walk_query() const;
  // Takes in `other`, a tally of the same query and holders; throws std::invalid_argument when
  // they differ. `other` is left empty.
  void merge(CriticalTally&& other);
  // As BusyTally's: the holders travel in the bytes, the query does not.
  std::string to_bytes() const;
  static CriticalTally from_bytes(const quarn_profile::Query& query, std::string_view bytes);

  struct State;

 private:
  explicit CriticalTally(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend BalanceReport finish_balance(const BalanceQuestion&, const BusyTally&,
                                      const CriticalTally&);
};

// The answer from both rounds over the same tiles: `busy` folds every tile once, `critical`
// too, made from busy.holders().
BalanceReport finish_balance(const BalanceQuestion& question, const BusyTally& busy,
                             const CriticalTally& critical);

}  // namespace quarn_balance
