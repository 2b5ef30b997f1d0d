// PartialQuery: a query's walk over the tiles handed to it, kept open so that
// later tiles, and partials of later tiles, can be folded in.
#include "quarn_profile/partial.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "listing.hpp"
#include "partial_state.hpp"
#include "summaries.hpp"
#include "walk.hpp"

namespace quarn_profile {

namespace {

// Moving a PartialQuery leaves its pointer null. The methods that add, merge, finish or encode
// reach the state through this check, so using a moved-from object throws instead of dereferencing
// null.
detail::PartialState& state_of(const std::unique_ptr<detail::PartialState>& state) {
  if (state == nullptr) throw std::logic_error("PartialQuery: used after it was moved from");
  return *state;
}

}  // namespace

PartialQuery::PartialQuery(const Query& query, std::uint64_t clock_hz)
    : state_(std::make_unique<detail::PartialState>(query, clock_hz)) {}

// Takes ownership of a state that is already built; from_bytes hands over its decoded one this
// way.
PartialQuery::PartialQuery(std::unique_ptr<detail::PartialState> state)
    : state_(std::move(state)) {}

// The moves and the destructor are defined here, where PartialState is included, because
// destroying it through unique_ptr needs the complete type.
PartialQuery::PartialQuery(PartialQuery&& other) noexcept = default;
PartialQuery& PartialQuery::operator=(PartialQuery&& other) noexcept = default;
PartialQuery::~PartialQuery() = default;

namespace {

// Walks `source` into the partial's groups and totals; the candidates refer
// into it, so they live in memory of this call only, and the ones kept leave
// it as records.
template <typename Walk>
void add_walk(detail::PartialState& state, const Walk& walk, std::uint64_t tile_count,
              const auto& sample_records_of) {
  // Declared before the candidates, which hold a pointer to it, so that it is destroyed after
  // them.
  detail::WorkingMemory listing_memory;
  detail::CandidateSelection candidates(state.query.sample_limit, &listing_memory);
  // The walk adds to the state's groups directly, through the reference its lambda captured. Only
  // the totals come back, and the candidates are filled along the way, so they can be ranked only
  // after this call.
  const detail::WalkTotals totals = walk(candidates);
  state.tile_count += tile_count;
  state.sample_count += totals.sample_count;
  state.matched_sample_count += totals.matched_sample_count;
  // The span is the largest one seen, not a sum: 500 cycles followed by 300 stays 500.
  state.profile_span_cycles = std::max(state.profile_span_cycles, totals.profile_span_cycles);
  // The listing made so far is moved into the merge and replaced by its result. This has to happen
  // before the function returns, while the candidates and their memory still exist.
  if (candidates.wanted()) {
    state.listed = sample_records_of(std::move(state.listed), candidates.ranked());
  }
}

}  // namespace

// Tiles are expected in order across calls: the listing kept so far is passed to the merge as the
// earlier part and this call's candidates as the later one.
void PartialQuery::add(std::span<const quarn_package::TileProfile> tiles) {
  detail::PartialState& state = state_of(state_);
  add_walk(
      state,
      [&](detail::CandidateSelection& candidates) {
        return detail::walk(tiles, state.filter,
                            detail::text_needs(state.filter, state.query.group_by), state.groups,
                            candidates);
      },
      tiles.size(),
      [&](std::vector<SampleRecord>&& earlier, std::span<const detail::Candidate> later) {
        return detail::merge_listing(std::move(earlier), later, state.query.sample_limit);
      });
}

// Same steps as for a span of tiles, but the columns are also handed to the merge along with the
// candidates.
void PartialQuery::add(const quarn_package::ProfileColumns& columns) {
  detail::PartialState& state = state_of(state_);
  add_walk(
      state,
      [&](detail::CandidateSelection& candidates) {
        return detail::walk(columns, state.filter, state.groups, candidates);
      },
      columns.tile_count(),
      [&](std::vector<SampleRecord>&& earlier, std::span<const detail::Candidate> later) {
        return detail::merge_listing(std::move(earlier), later, state.query.sample_limit, columns);
      });
}

// Counts tiles that the caller already knows hold no match. Groups, listing and matched count stay
// as they are, and nothing here checks the claim.
void PartialQuery::add_unmatched(std::uint64_t tile_count, std::uint64_t sample_count,
                                 std::uint64_t span_cycles) {
  detail::PartialState& state = state_of(state_);
  state.tile_count += tile_count;
  state.sample_count += sample_count;
  state.profile_span_cycles = std::max(state.profile_span_cycles, span_cycles);
}

// All checks come before the first change, so a rejected merge leaves both partials as they were.
void PartialQuery::merge(PartialQuery&& later) {
  detail::PartialState& state = state_of(state_);
  detail::PartialState& other = state_of(later.state_);
  // A partial merged into itself would double its counts and absorb groups released from its own
  // list.
  if (&state == &other)
    throw std::invalid_argument("PartialQuery::merge: a partial cannot follow itself");
  // Queries are compared with their ranges in canonical form, so 1 to 3 plus 4 to 6 equals 1 to 6.
  if (!(other.query == state.query)) {
    throw std::invalid_argument("PartialQuery::merge: the partials answer different queries");
  }
  // finish applies a single clock rate to every group, so partials of different rates cannot share
  // one state.
  if (other.clock_hz != state.clock_hz) {
    throw std::invalid_argument("PartialQuery::merge: the partials have different clock rates (" +
                                std::to_string(state.clock_hz) + " and " +
                                std::to_string(other.clock_hz) + " Hz)");
  }
  state.tile_count += other.tile_count;
  state.sample_count += other.sample_count;
  state.matched_sample_count += other.matched_sample_count;
  state.profile_span_cycles = std::max(state.profile_span_cycles, other.profile_span_cycles);
  state.groups.absorb(other.groups.release());
  // The absorbed groups' listed durations stay in the later partial's memory.
  for (auto& memory : other.memories) state.memories.push_back(std::move(memory));
  if (state.query.sample_limit > 0) {
    state.listed = detail::merge_listing(std::move(state.listed), std::move(other.listed),
                                         state.query.sample_limit);
  }
  // The groups, memories and listing have been moved out, so the later partial gets a fresh state
  // for the same query and clock. It is empty but still usable, unlike a moved-from one.
  later.state_ = std::make_unique<detail::PartialState>(state.query, state.clock_hz);
}

// Builds the report without changing the state, so more tiles can be added afterwards and finish
// called again. The summaries are local and are moved into the report, while the listing is copied
// because the partial keeps it.
QueryReport PartialQuery::finish() const {
  const detail::PartialState& state = state_of(state_);
  std::vector<GroupSummary> summaries;
  summaries.reserve(state.groups.groups().size());
  for (const detail::Group& group : state.groups.groups()) {
    summaries.push_back(
        detail::summarize(group, state.clock_hz, detail::asked_figures(state.query)));
  }
  return detail::assemble_report(state.query, state.clock_hz,
                                 {.tile_count = state.tile_count,
                                  .sample_count = state.sample_count,
                                  .matched_sample_count = state.matched_sample_count,
                                  .profile_span_cycles = state.profile_span_cycles},
                                 std::move(summaries), std::vector<SampleRecord>(state.listed));
}

std::string PartialQuery::to_bytes() const {
  return detail::encode_state(state_of(state_));
}

// decode_state throws std::invalid_argument when the mark, version, checksum or contents do not
// hold up, so no object is made from such bytes. The result can take further tiles and merges.
PartialQuery PartialQuery::from_bytes(std::string_view bytes) {
  return PartialQuery(detail::decode_state(bytes));
}

}  // namespace quarn_profile
