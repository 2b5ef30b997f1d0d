/*
 * Computes a balance report over profile files in two passes. The first folds busy tallies and
 * yields the holders; the second needs those holders to fold the critical tallies, and
 * finish_balance joins both results with the question. In each pass every run of tiles fills its
 * own tally through fold_read_runs, and chunks that cannot match are skipped.
 */
#include "quarn_query_input/balance_inputs.hpp"

#include <algorithm>
#include <optional>

#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_stream.hpp"
#include "quarn_query_input/fold_runs.hpp"
#include "quarn_query_input/profile_inputs.hpp"

namespace quarn_query_input {

quarn_balance::BalanceReport balance_inputs(const std::vector<std::string>& arguments,
                                            unsigned jobs, const BalanceForClock& question_for) {
  require_profiles(arguments);
  // Standard input cannot be read a second time, so one "-" among the arguments makes all inputs
  // load into memory and be answered from there.
  if (std::find(arguments.begin(), arguments.end(), "-") != arguments.end()) {
    std::uint64_t samples = 0;
    const quarn_package::ProfileColumns columns = load_input_columns(arguments, jobs, samples);
    return quarn_balance::balance(columns, question_for(columns.clock_hz()));
  }

  // Kept for finish_balance. Each pass asks for the question once, and an input without tiles
  // still opens a run, so this is set before it is dereferenced below.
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
  const ReadFold<quarn_balance::BusyTally> fold{
      .open =
          [&](std::uint64_t clock_hz) {
            // The first input's clock rate settles the question for all runs. Runs open before any
            // chunk is judged, so rules_out finds it set.
            if (!question) question = question_for(clock_hz);
            return quarn_balance::BusyTally(question->query, clock_hz);
          },
      .rules_out =
          [&](const quarn_package::ChunkSummary& chunk) {
            return rules_out_chunk(question->query, chunk);
          },
      .skipped =
          [](quarn_balance::BusyTally& tally, const quarn_package::ChunkSummary& chunk) {
            // The tiles, samples and span of a skipped chunk still go into the tally, as
            // unmatched.
            tally.add_unmatched(chunk.tiles, chunk.sample_count, chunk.span_cycles);
          }};
  std::uint64_t samples = 0;
  return fold_read_runs(arguments, jobs, fold, samples, chunks);
}

quarn_balance::CriticalTally critical_inputs(
    const std::vector<std::string>& arguments, unsigned jobs, const BalanceForClock& question_for,
    const std::vector<quarn_balance::OccurrenceHolder>& holders, ChunkRange chunks) {
  std::optional<quarn_profile::Query> query;
  // Takes no tiles itself: it supplies the walk_query() by which rules_out judges chunks, while
  // each run folds into a separate tally.
  std::optional<quarn_balance::CriticalTally> plan;
  const ReadFold<quarn_balance::CriticalTally> fold{
      .open =
          [&](std::uint64_t clock_hz) {
            if (!query) {
              query = question_for(clock_hz).query;
              plan.emplace(*query, holders);
            }
            return quarn_balance::CriticalTally(*query, holders);
          },
      .rules_out =
          [&](const quarn_package::ChunkSummary& chunk) {
            return rules_out_chunk(plan->walk_query(), chunk);
          },
      // A skipped chunk holds none of the holders' matches.
      .skipped = [](quarn_balance::CriticalTally&, const quarn_package::ChunkSummary&) {}};
  std::uint64_t samples = 0;
  return fold_read_runs(arguments, jobs, fold, samples, chunks);
}

}  // namespace quarn_query_input
