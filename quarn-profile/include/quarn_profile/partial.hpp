// File: quarn_profile/partial.hpp
//
// Partial queries: the state of one query over a run of consecutive tiles of a
// profile. Every figure of a query combines exactly across tiles, so partials
// over the runs of a split profile, merged in tile order, finish with the very
// report that `query` gives for the whole profile, bit for bit. That answers
// profiles read a batch of tiles at a time, on several threads, from several
// files or on several machines.
//
//   quarn_profile::PartialQuery first(question, report.clock_hz), second(question,
//   report.clock_hz); first.add(std::span(report.tiles).first(100));
//   second.add(std::span(report.tiles).subspan(100));
//   first.merge(std::move(second));
//   quarn_profile::QueryReport answer = first.finish();  // == query(report, question)
//
// A partial holds no reference into the tiles it was given: the samples it
// will list are copies, at most `sample_limit` of them, and its memory is the
// query's working state (groups, durations, candidates), never the samples.
// Like `query`, a partial starts no threads; distinct partials may be used on
// distinct threads at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quarn_profile/query.hpp"

namespace quarn_profile {

namespace detail {
struct PartialState;
}  // namespace detail

// A query's state over a run of consecutive tiles of one profile.
class PartialQuery {
 public:
  // Starts an empty run: no tiles yet. `clock_hz` is the profile's clock rate.
  PartialQuery(const Query& query, std::uint64_t clock_hz);
  PartialQuery(PartialQuery&& other) noexcept;
  PartialQuery& operator=(PartialQuery&& other) noexcept;
  ~PartialQuery();

  // Folds in the next tiles of the profile, in list order, after every tile already held.
  void add(std::span<const quarn_package::TileProfile> tiles);
  // Folds in every tile of `columns`, in order, after every tile already held. The clock rate
  // stays the one the partial was made with.
  void add(const quarn_package::ProfileColumns& columns);
  // Folds in the next `tile_count` tiles of the profile without their samples, for tiles known
  // (from a file's index, say) to hold no sample that the query's filters admit: they count in
  // the profile's tiles, samples and span (`span_cycles`, their longest timeline), and nowhere
  // else.
  void add_unmatched(std::uint64_t tile_count, std::uint64_t sample_count,
                     std::uint64_t span_cycles);
  // Appends `later`: a partial of the same query and clock over the tiles right after ours.
  // Throws std::invalid_argument when the query or the clock rate differ (tile and phase
  // ranges compare by the numbers they hold, however written). `later` is left empty,
  // holding no tiles.
  void merge(PartialQuery&& later);
  // The answer for every tile added or merged so far.
  QueryReport finish() const;
  // A self-contained encoding, to move a partial between processes or machines.
  std::string to_bytes() const;
  // Throws std::invalid_argument, with a message saying what is wrong, on any bytes that
  // to_bytes did not produce (truncated, altered, another format version): never a crash.
  static PartialQuery from_bytes(std::string_view bytes);

 private:
  explicit PartialQuery(std::unique_ptr<detail::PartialState> state);

  std::unique_ptr<detail::PartialState> state_;
};

}  // namespace quarn_profile
