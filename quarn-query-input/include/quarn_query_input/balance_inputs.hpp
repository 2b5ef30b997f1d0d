// The balance of profiles read as one (quarn_balance/balance.hpp), shared by the command and
// the Python package: files are read twice, a batch of tiles at a time, so that the memory
// is the tallies', of the order of occurrences x tiles, never the samples; standard input,
// which can be read only once, is held as columns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quarn_balance/balance.hpp"
#include "quarn_query_input/profile_inputs.hpp"

namespace quarn_query_input {

// Makes the question once the profiles' clock rate is known.
using BalanceForClock = std::function<quarn_balance::BalanceQuestion(std::uint64_t clock_hz)>;

// Answers the balance question over the inputs on up to `jobs` threads: a first reading finds
// every occurrence's holder, a second sums the holders' samples, each skipping the chunks of
// compact files that its query rules out. Throws as read_inputs does, and what `question_for`
// throws.
quarn_balance::BalanceReport balance_inputs(const std::vector<std::string>& arguments,
                                            unsigned jobs, const BalanceForClock& question_for);

// The first round alone over `chunks` of each input (as read_inputs): the tally of every tile
// read, for a caller that merges the rounds of several parts itself (on a cluster, say).
quarn_balance::BusyTally busy_inputs(const std::vector<std::string>& arguments, unsigned jobs,
                                     const BalanceForClock& question_for, ChunkRange chunks = {});

// The second round alone, given every occurrence's holder (BusyTally::holders of the whole
// profile's merged first round).
quarn_balance::CriticalTally critical_inputs(
    const std::vector<std::string>& arguments, unsigned jobs, const BalanceForClock& question_for,
    const std::vector<quarn_balance::OccurrenceHolder>& holders, ChunkRange chunks = {});

}  // namespace quarn_query_input
