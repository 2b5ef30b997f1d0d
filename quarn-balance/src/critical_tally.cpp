// The second round: the holders' matching samples in each occurrence, summed by group.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "quarn_profile/matches.hpp"
#include "tally_bytes.hpp"
#include "tally_state.hpp"
#include "tile_forms.hpp"

namespace quarn_balance {
namespace {

constexpr std::string_view critical_magic = "quarn-balance-critical 1\n";

// The query's tile filter narrowed to the holders: only their tiles have samples to sum.
quarn_profile::Query narrowed(const quarn_profile::Query& query,
                              const std::vector<OccurrenceHolder>& holders) {
  // The caller's query is left as it is. With no holders the copy keeps its own tile filter, and
  // add_tiles returns before walking with it.
  quarn_profile::Query walk = query;
  std::set<std::uint32_t> tiles;
  for (const OccurrenceHolder& holder : holders) tiles.insert(holder.holder);
  // Every holder passed the tile filter, so the holders alone are the narrower set.
  if (!tiles.empty()) walk.tiles = std::move(tiles);
  return walk;
}

// Used by both the public constructor and from_bytes, so the narrowed query and the lookup map are
// derived from the holders in one place.
std::unique_ptr<CriticalTally::State> made_state(const quarn_profile::Query& query,
                                                 std::vector<OccurrenceHolder> holders) {
  auto state = std::make_unique<CriticalTally::State>();
  state->query = query;
  state->walk_query = narrowed(query, holders);
  for (std::size_t place = 0; place < holders.size(); ++place) {
    state->holder_of.emplace(detail::occurrence_key(holders[place].phase, holders[place].epoch),
                             static_cast<std::uint32_t>(place));
  }
  // Moved last, because the steps above still read the holders.
  state->holders = std::move(holders);
  return state;
}

template <typename Tiles>
void add_tiles(CriticalTally::State& state, const Tiles& tiles) {
  if (state.holders.empty()) return;
  // Only the holder's samples in the occurrences it held count: one tile's in each, a small
  // share of the matches, so their groups are named one by one rather than every match's.
  quarn_profile::MatchWalk walk(state.walk_query);
  // The cursor is kept outside the callback so that it carries over from one span of matches to
  // the next.
  std::size_t position = SIZE_MAX;
  std::optional<typename Tiles::Tile> tile;
  std::uint64_t key = 0;
  bool held = false;
  // Whether key and held were worked out for the current tile. held depends on the tile as well as
  // the occurrence, so a new tile must work it out again even in the same occurrence.
  bool known = false;
  // The current occurrence's place among the holders, ordered as a tile mostly meets them.
  std::size_t place = SIZE_MAX;
  std::size_t previous = SIZE_MAX;  // the place before it, where two occurrences interleave
  tiles.visit(walk, [&](std::span<const quarn_profile::Match> matches) {
    for (const quarn_profile::Match& match : matches) {
      if (match.tile_position != position) {
        position = match.tile_position;
        tile.emplace(tiles.tile(position));
        known = false;
      }
      const std::uint64_t next =
          detail::occurrence_key(tile->phase(match.index), tile->epoch(match.index));
      if (!known || next != key) {
        key = next;
        known = true;
        // When place is SIZE_MAX, at the start or after an occurrence without a holder, this wraps
        // to 0 and the first holder is tried.
        const std::size_t following = place + 1;
        // The bounds test also turns away SIZE_MAX, so an unset previous place is simply no match.
        const auto at = [&](std::size_t where) {
          return where < state.holders.size() &&
                 detail::occurrence_key(state.holders[where].phase, state.holders[where].epoch) ==
                     key;
        };
        const std::size_t current = place;
        // With holders for A, B, C and a tile meeting A, B, A, the places are 0, 1, then 0 again
        // through previous. The map is needed only when both guesses miss, so the order of holders
        // affects speed and not the result.
        if (at(following)) {
          place = following;
        } else if (at(previous)) {
          place = previous;
        } else {
          const auto found = state.holder_of.find(key);
          place = found == state.holder_of.end() ? SIZE_MAX : found->second;
        }
        previous = current;
        // The tile filter admits a tile that holds any occurrence, so it may still not be the
        // holder of this one.
        held = place != SIZE_MAX && state.holders[place].holder == tile->physical_tile();
      }
      // Skipped before the group key is built, which would be wasted on a sample that does not
      // count.
      if (!held) continue;
      quarn_profile::GroupKey group =
          quarn_profile::group_key(state.query.group_by, tile->physical_tile(),
                                   tile->sample(match.index), state.query.group_metadata);
      const auto [found, added] = state.groups.try_emplace(std::move(group.name));
      // The dimensions are kept from the first sample of a group; later samples only add to its
      // sums.
      if (added) found->second.dimensions = std::move(group.dimensions);
      detail::CriticalSum* const sum = &found->second;
      sum->cycles += match.duration;
      ++sum->samples;
    }
  });
}

}  // namespace

CriticalTally::CriticalTally(const quarn_profile::Query& query,
                             std::vector<OccurrenceHolder> holders)
    : state_(made_state(query, std::move(holders))) {}
CriticalTally::CriticalTally(std::unique_ptr<State> state) : state_(std::move(state)) {}
CriticalTally::CriticalTally(CriticalTally&& other) noexcept = default;
CriticalTally& CriticalTally::operator=(CriticalTally&& other) noexcept = default;
CriticalTally::~CriticalTally() = default;

void CriticalTally::add(std::span<const quarn_package::TileProfile> tiles) {
  add_tiles(*state_, detail::RecordTiles{tiles});
}

void CriticalTally::add(const quarn_package::ProfileColumns& tiles) {
  add_tiles(*state_, detail::ColumnTiles{tiles});
}

// The query that add walks with, its tile filter narrowed to the holders when there are any.
const quarn_profile::Query& CriticalTally::walk_query() const {
  return state_->walk_query;
}

// The holders must be equal too, because the sums cover only samples of those holders. Tallies
// being merged therefore have to start from the same list, not from lists taken from separate
// parts of the first round.
void CriticalTally::merge(CriticalTally&& other) {
  State& ours = *state_;
  State& theirs = *other.state_;
  if (ours.query != theirs.query || ours.holders != theirs.holders) {
    throw std::invalid_argument("balance tallies of different questions cannot merge");
  }
  for (auto& [name, sum] : theirs.groups) {
    // If the name is already there, try_emplace leaves sum unmoved, so it can still be read and
    // added below.
    const auto [found, added] = ours.groups.try_emplace(name, std::move(sum));
    if (!added) {
      found->second.cycles += sum.cycles;
      found->second.samples += sum.samples;
    }
  }
  // Some of these sums have been moved from. Clearing them leaves the other tally empty, with its
  // query and holders still in place.
  theirs.groups.clear();
}

// Writes the holders in order, then each group with its dimensions and sums. The query is left
// out, and the narrowed query and lookup map are rebuilt on reading.
std::string CriticalTally::to_bytes() const {
  const State& state = *state_;
  detail::ByteWriter out(critical_magic);
  out.number(state.holders.size());
  for (const OccurrenceHolder& holder : state.holders) {
    out.number(holder.phase);
    out.number(holder.epoch);
    out.number(holder.holder);
  }
  out.number(state.groups.size());
  for (const auto& [name, sum] : state.groups) {
    out.text(name);
    out.number(sum.dimensions.size());
    for (const auto& [dimension, value] : sum.dimensions) {
      out.text(dimension);
      out.text(value);
    }
    out.number(sum.cycles);
    out.number(sum.samples);
  }
  return out.take();
}

CriticalTally CriticalTally::from_bytes(const quarn_profile::Query& query, std::string_view bytes) {
  detail::ByteReader in(bytes, critical_magic, "balance tally");
  std::vector<OccurrenceHolder> holders;
  for (std::uint64_t count = in.count(); count > 0; --count) {
    OccurrenceHolder holder;
    holder.phase = in.number32();
    holder.epoch = in.number32();
    holder.holder = in.number32();
    // Keys must rise strictly, so an occurrence listed twice is refused along with one out of
    // order.
    if (!holders.empty() && detail::occurrence_key(holders.back().phase, holders.back().epoch) >=
                                detail::occurrence_key(holder.phase, holder.epoch)) {
      in.fail("list occurrences out of order");
    }
    holders.push_back(holder);
  }
  // The holders must be read in full before the state is made, since the narrowed query and the
  // map are built from them.
  auto state = made_state(query, std::move(holders));
  for (std::uint64_t count = in.count(); count > 0; --count) {
    std::string name = in.text();
    detail::CriticalSum sum;
    for (std::uint64_t dimensions = in.count(); dimensions > 0; --dimensions) {
      // The name is read in its own statement because the order in which arguments are evaluated
      // is not fixed, and the bytes hold the name before the value.
      std::string dimension = in.text();
      sum.dimensions.insert_or_assign(std::move(dimension), in.text());
    }
    sum.cycles = in.number();
    sum.samples = in.number();
    // A repeated name is an error here rather than a sum to add, since to_bytes writes each group
    // once.
    if (!state->groups.try_emplace(std::move(name), std::move(sum)).second) {
      in.fail("list a group twice");
    }
  }
  in.finish();
  return CriticalTally(std::move(state));
}

}  // namespace quarn_balance
