// A profile that comes in runs of consecutive tiles (the reading threads' ranges, or the runs a
// server holds) folded the one way that the command, `serve` and the readers share: every run
// into a tally of its own, and the tallies merged in tile order into the first. A tally is any
// state that takes a run's tiles as columns (`add`) and the tally of the tiles after it
// (`merge`): a quarn_profile::PartialQuery, or a round of the balance.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_stream.hpp"
#include "quarn_query_input/profile_inputs.hpp"

namespace quarn_query_input {

// The tallies of the runs, opened in tile order.
template <typename Tally>
class RunTallies {
 public:
  // Opens the tally of the next run. It stays in place while later ones open, so a run on
  // another thread may keep adding to it.
  Tally& open(Tally tally) { return tallies_.emplace_back(std::move(tally)); }
  bool empty() const noexcept { return tallies_.empty(); }

  // Merges every tally into the first, in the order they were opened, and returns it. At least
  // one tally must be open.
  Tally merged() && {
    Tally whole = std::move(tallies_.front());
    for (std::size_t run = 1; run < tallies_.size(); ++run) whole.merge(std::move(tallies_[run]));
    tallies_.clear();
    return whole;
  }

 private:
  std::deque<Tally> tallies_;
};

// How inputs that are read fold into tallies.
template <typename Tally>
struct ReadFold {
  // Makes the empty tally of a run, given its input's clock rate; called in tile order, on
  // the calling thread, before any chunk is judged.
  std::function<Tally(std::uint64_t clock_hz)> open;
  // When set, rules out chunks of compact files by their index entries: they are not read.
  std::function<bool(const quarn_package::ChunkSummary&)> rules_out;
  // Folds a ruled-out chunk's summary into its run's tally, in place of its tiles.
  std::function<void(Tally&, const quarn_package::ChunkSummary&)> skipped;
};

namespace detail {

// One run of a reading, folding its tiles into its tally as columns.
template <typename Tally>
class FoldingRun final : public quarn_package::ColumnTileRun {
 public:
  FoldingRun(Tally& tally, const ReadFold<Tally>& fold) : tally_(tally), fold_(fold) {}
  void add_columns(const quarn_package::ProfileColumns& tiles) override { tally_.add(tiles); }
  void skip(const quarn_package::ChunkSummary& chunk) override { fold_.skipped(tally_, chunk); }

 private:
  Tally& tally_;
  const ReadFold<Tally>& fold_;
};

}  // namespace detail

// Reads the inputs as read_inputs does (`chunks` of each, on up to `jobs` threads), every run
// folding its tiles into its own tally, and returns the tallies merged in tile order. Sets
// `samples` to the number of samples read. Throws as read_inputs does, and what `fold` throws.
template <typename Tally>
Tally fold_read_runs(const std::vector<std::string>& arguments, unsigned jobs,
                     const ReadFold<Tally>& fold, std::uint64_t& samples, ChunkRange chunks = {}) {
  RunTallies<Tally> tallies;
  std::deque<detail::FoldingRun<Tally>> runs;
  samples = read_inputs(
      arguments, jobs,
      [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
        return runs.emplace_back(tallies.open(fold.open(clock_hz)), fold);
      },
      fold.rules_out, chunks);
  // Every input opened a run.
  return std::move(tallies).merged();
}

// Folds runs held in memory on up to `threads` threads: each thread folds a contiguous share
// of the runs, in order, into one tally made by `make()`, and the shares' tallies are merged in
// tile order. Throws what `make` or a tally throws, on whichever thread.
template <typename Tally, typename Make>
Tally fold_held_runs(const std::vector<quarn_package::ProfileColumns>& runs, unsigned threads,
                     const Make& make) {
  const std::size_t shares =
      std::max<std::size_t>(1, std::min<std::size_t>(runs.size(), std::max(threads, 1U)));
  std::vector<std::optional<Tally>> folded(shares);
  std::vector<std::exception_ptr> faults(shares);
  const auto fold = [&](std::size_t share) {
    try {
      Tally tally = make();
      const std::size_t first = runs.size() * share / shares;
      const std::size_t end = runs.size() * (share + 1) / shares;
      for (std::size_t run = first; run < end; ++run) tally.add(runs[run]);
      folded[share].emplace(std::move(tally));
    } catch (...) {
      faults[share] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t share = 1; share < shares; ++share) helpers.emplace_back(fold, share);
  fold(0);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
  RunTallies<Tally> tallies;
  for (std::optional<Tally>& tally : folded) tallies.open(std::move(*tally));
  return std::move(tallies).merged();
}

}  // namespace quarn_query_input
