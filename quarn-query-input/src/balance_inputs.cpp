#include "quarn_query_input/balance_inputs.hpp"

#include <algorithm>
#include <deque>
#include <optional>

#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_stream.hpp"
#include "quarn_query_input/profile_inputs.hpp"

namespace quarn_query_input {
namespace {

// The first round over one run of tiles.
class BusyRun final : public quarn_package::ColumnTileRun {
 public:
  explicit BusyRun(quarn_balance::BusyTally tally) : tally_(std::move(tally)) {}
  void add_columns(const quarn_package::ProfileColumns& tiles) override { tally_.add(tiles); }
  void skip(const quarn_package::ChunkSummary& chunk) override {
    tally_.add_unmatched(chunk.tiles, chunk.sample_count, chunk.span_cycles);
  }
  quarn_balance::BusyTally& tally() { return tally_; }

 private:
  quarn_balance::BusyTally tally_;
};

// The second round over one run: a skipped chunk holds none of the holders' matches.
class CriticalRun final : public quarn_package::ColumnTileRun {
 public:
  explicit CriticalRun(quarn_balance::CriticalTally tally) : tally_(std::move(tally)) {}
  void add_columns(const quarn_package::ProfileColumns& tiles) override { tally_.add(tiles); }
  void skip(const quarn_package::ChunkSummary&) override {}
  quarn_balance::CriticalTally& tally() { return tally_; }

 private:
  quarn_balance::CriticalTally tally_;
};

}  // namespace

quarn_balance::BalanceReport balance_inputs(const std::vector<std::string>& arguments,
                                            unsigned jobs, const BalanceForClock& question_for) {
  require_profiles(arguments);
  if (std::find(arguments.begin(), arguments.end(), "-") != arguments.end()) {
    std::uint64_t samples = 0;
    const quarn_package::ProfileColumns columns = load_input_columns(arguments, jobs, samples);
    return quarn_balance::balance(columns, question_for(columns.clock_hz()));
  }

  std::optional<quarn_balance::BalanceQuestion> question;
  const BalanceForClock ask = [&](std::uint64_t clock_hz) {
    question = question_for(clock_hz);
    return *question;
  };
  const quarn_balance::BusyTally busy = busy_inputs(arguments, jobs, ask);
  const quarn_balance::CriticalTally critical =
      critical_inputs(arguments, jobs, ask, busy.holders());
  return quarn_balance::finish_balance(*question, busy, critical);
}

quarn_balance::BusyTally busy_inputs(const std::vector<std::string>& arguments, unsigned jobs,
                                     const BalanceForClock& question_for, ChunkRange chunks) {
  std::optional<quarn_balance::BalanceQuestion> question;
  std::deque<BusyRun> runs;
  read_inputs(
      arguments, jobs,
      [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
        if (!question) question = question_for(clock_hz);
        return runs.emplace_back(quarn_balance::BusyTally(question->query, clock_hz));
      },
      // Runs open before any chunk is judged, so the question is known by then.
      [&](const quarn_package::ChunkSummary& chunk) {
        return rules_out_chunk(question->query, chunk);
      },
      chunks);
  quarn_balance::BusyTally busy = std::move(runs.front().tally());
  for (std::size_t run = 1; run < runs.size(); ++run) busy.merge(std::move(runs[run].tally()));
  return busy;
}

quarn_balance::CriticalTally critical_inputs(
    const std::vector<std::string>& arguments, unsigned jobs, const BalanceForClock& question_for,
    const std::vector<quarn_balance::OccurrenceHolder>& holders, ChunkRange chunks) {
  std::optional<quarn_profile::Query> query;
  std::optional<quarn_balance::CriticalTally> plan;
  std::deque<CriticalRun> runs;
  read_inputs(
      arguments, jobs,
      [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
        if (!query) {
          query = question_for(clock_hz).query;
          plan.emplace(*query, holders);
        }
        return runs.emplace_back(quarn_balance::CriticalTally(*query, holders));
      },
      [&](const quarn_package::ChunkSummary& chunk) {
        return rules_out_chunk(plan->walk_query(), chunk);
      },
      chunks);
  quarn_balance::CriticalTally critical = std::move(runs.front().tally());
  for (std::size_t run = 1; run < runs.size(); ++run) {
    critical.merge(std::move(runs[run].tally()));
  }
  return critical;
}

}  // namespace quarn_query_input
