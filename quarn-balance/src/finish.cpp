// The answer assembled from the two rounds, and the whole-profile calls.
#include <algorithm>
#include <limits>

#include "tally_state.hpp"

namespace quarn_balance {
namespace {

// Turns the two finished tallies into the answer. The first tally's rows become occurrences, which
// are also summed into the run's figures and grouped by the tile that held them; the second
// tally's groups then become shares of the run's held cycles. These sums are taken before any list
// is ordered or cut, so a limit shortens the lists without changing the run's figures. The
// whole-profile calls feed both tallies in the order they need: the second is built from the
// holders that the first has found.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// Clamps instead of truncating: a plain cast would keep only the low 64 bits and turn a huge
// figure into a small one.
std::uint64_t saturated(Wide value) {
  return value > Wide{most} ? most : static_cast<std::uint64_t>(value);
}

// work / (tiles x held), the product exact and converted once; 0.0 when it is 0.
double ratio(std::uint64_t work, std::uint64_t tiles, std::uint64_t held) {
  // One factor is widened before the multiplication, so two 64-bit values cannot overflow. With
  // work 60, 3 tiles and 30 held cycles this gives 60 / 90.
  const Wide product = Wide{tiles} * held;
  if (product == 0) return 0.0;
  return static_cast<double>(work) / static_cast<double>(product);
}

bool phase_before(const OccurrenceBalance& left, const OccurrenceBalance& right) {
  // Comparing the joined keys orders by phase first and by epoch within a phase.
  return detail::occurrence_key(left.phase, left.epoch) <
         detail::occurrence_key(right.phase, right.epoch);
}

// The question's order, ties by phase then epoch: a total order, since occurrences differ.
bool ordered_before(BalanceOrder order, const OccurrenceBalance& left,
                    const OccurrenceBalance& right) {
  switch (order) {
    case BalanceOrder::Idle:
      // Largest first, as for held cycles. Equal values leave the switch and fall to the tie-break
      // below.
      if (left.idle_cycles != right.idle_cycles) return left.idle_cycles > right.idle_cycles;
      break;
    case BalanceOrder::Held:
      if (left.held_cycles != right.held_cycles) return left.held_cycles > right.held_cycles;
      break;
    case BalanceOrder::Balance:
      // Smallest first, so the least balanced occurrence leads. The values come from ratio, whose
      // zero guard keeps NaN out of the comparison.
      if (left.balance != right.balance) return left.balance < right.balance;
      break;
    case BalanceOrder::Phase:
      break;
  }
  return phase_before(left, right);
}

template <typename Row>
void cut(std::vector<Row>& rows, const std::optional<std::uint64_t>& limit) {
  // No limit keeps every row and a limit of 0 empties the list. The cast loses nothing, because
  // the limit is known to be below the current size.
  if (limit && rows.size() > *limit) rows.resize(static_cast<std::size_t>(*limit));
}

template <typename Profile>
BalanceReport whole_balance(const Profile& profile, std::uint64_t clock_hz,
                            const BalanceQuestion& question) {
  BusyTally busy(question.query, clock_hz);
  busy.add(profile);
  // The holders must come from the whole profile, so this line has to follow the add above.
  CriticalTally critical(question.query, busy.holders());
  critical.add(profile);
  return finish_balance(question, busy, critical);
}

}  // namespace

OccurrenceBalance BusyTally::State::occurrence(std::size_t row, const RowFigures& figures) const {
  // Every admitted tile counts here, including those that ran nothing in this occurrence; their
  // waiting is part of the idle cycles.
  const std::uint64_t count = tiles.size();
  OccurrenceBalance occurrence{.phase = static_cast<std::uint32_t>(keys[row] >> 32U),
                               .epoch = static_cast<std::uint32_t>(keys[row]),
                               .busy_tiles = figures.busy_tiles,
                               .held_cycles = figures.held,
                               .holder = figures.holder,
                               .work_cycles = figures.work};
  occurrence.mean_cycles = static_cast<double>(occurrence.work_cycles) / static_cast<double>(count);
  occurrence.balance = ratio(occurrence.work_cycles, count, occurrence.held_cycles);
  // Tiles times held cycles, less the work: 3 x 30 - 60 = 30. The unsigned subtraction relies on
  // held being the row's largest cell, so that the work cannot exceed the product.
  occurrence.idle_cycles = saturated(Wide{count} * occurrence.held_cycles - occurrence.work_cycles);
  return occurrence;
}

BalanceReport finish_balance(const BalanceQuestion& question, const BusyTally& busy,
                             const CriticalTally& critical) {
  const BusyTally::State& state = *busy.state_;
  const quarn_profile::Query& query = question.query;
  BalanceReport answer;
  answer.totals = {
      .clock_hz = state.clock_hz,
      .tile_count = state.tile_count,
      .sample_count = state.sample_count,
      .matched_sample_count = state.matched_sample_count,
      .profile_span_cycles = state.span_cycles,
      .profile_span_ms = quarn_profile::cycles_to_ms(state.span_cycles, state.clock_hz),
      .at_offset = query.at_offset,
      .window_from = query.window_from,
      .window_to = query.window_to};

  const std::uint64_t tiles = state.tiles.size();
  RunBalance& run = answer.run;
  run.tiles = tiles;
  run.occurrences = state.keys.size();
  std::map<std::uint32_t, BalanceHolder> holders;
  answer.occurrences.reserve(state.keys.size());
  // Computed once for all rows; the loop below picks each row's figures by the same index as its
  // key.
  const std::vector<BusyTally::State::RowFigures> figures = state.row_figures();
  for (std::size_t row = 0; row < state.keys.size(); ++row) {
    const OccurrenceBalance occurrence = state.occurrence(row, figures[row]);
    run.held_cycles += occurrence.held_cycles;
    run.work_cycles += occurrence.work_cycles;
    // A single occurrence may already stand at the 64-bit maximum, so a plain addition could wrap.
    run.idle_cycles = detail::saturating_add(run.idle_cycles, occurrence.idle_cycles);
    // The first occurrence held by a tile creates its entry, and later ones add to it.
    BalanceHolder& holder = holders[occurrence.holder];
    holder.physical_tile = occurrence.holder;
    ++holder.held_count;
    holder.held_cycles += occurrence.held_cycles;
    answer.occurrences.push_back(occurrence);
  }
  // Taken from the sums, so long occurrences weigh more. Work 40 of 2 x 30 and 30 of 2 x 20 give
  // 70 / 100, not the mean of the two ratios.
  run.balance = ratio(run.work_cycles, tiles, run.held_cycles);

  // An unstable sort is enough, because the comparison leaves no two occurrences equal.
  std::sort(
      answer.occurrences.begin(), answer.occurrences.end(),
      [order = question.order](const OccurrenceBalance& left, const OccurrenceBalance& right) {
        return ordered_before(order, left, right);
      });
  // Reversing before the cut makes the limit keep the other end of the order. Ties are reversed
  // too; holders and groups are not.
  if (query.reverse) std::reverse(answer.occurrences.begin(), answer.occurrences.end());
  cut(answer.occurrences, query.limit);

  // The map yields tiles in ascending order, and the stable sort keeps that order among tiles with
  // equal held cycles.
  for (const auto& [tile, holder] : holders) answer.holders.push_back(holder);
  std::stable_sort(answer.holders.begin(), answer.holders.end(),
                   [](const BalanceHolder& left, const BalanceHolder& right) {
                     return left.held_cycles > right.held_cycles;
                   });
  cut(answer.holders, query.limit);

  for (const auto& [name, sum] : critical.state_->groups) {
    // The share is of all held cycles in the run, so the shares left after a cut may add up to
    // less than 1.
    answer.groups.push_back(
        {.name = name,
         .dimensions = sum.dimensions,
         .critical_cycles = sum.cycles,
         .critical_samples = sum.samples,
         .share = run.held_cycles == 0
                      ? 0.0
                      : static_cast<double>(sum.cycles) / static_cast<double>(run.held_cycles)});
  }
  std::stable_sort(answer.groups.begin(), answer.groups.end(),
                   [](const CriticalGroup& left, const CriticalGroup& right) {
                     return left.critical_cycles > right.critical_cycles;
                   });
  cut(answer.groups, query.limit);
  return answer;
}

BalanceReport balance(const quarn_package::ProfileReport& report, const BalanceQuestion& question) {
  return whole_balance(std::span<const quarn_package::TileProfile>(report.tiles), report.clock_hz,
                       question);
}

BalanceReport balance(const quarn_package::ProfileColumns& columns,
                      const BalanceQuestion& question) {
  return whole_balance(columns, columns.clock_hz(), question);
}

}  // namespace quarn_balance
