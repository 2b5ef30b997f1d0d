#include "quarn_profile/matches.hpp"

#include <optional>
#include <vector>

#include "sample_filter.hpp"
#include "visit.hpp"

namespace quarn_profile {

namespace {

// Matches handed out at a time: enough that the call per batch costs
// nothing beside the walk, few enough to stay in the cache.
constexpr std::size_t kBatchSize = 256;

}  // namespace

struct MatchWalk::State {
  explicit State(const Query& query, Groups groups) : question(query), filter(question) {
    if (groups == Groups::Find) found.emplace(question.group_by, question.group_metadata);
  }

  template <typename Tiles>
  void visit(const Tiles& tiles, const OnMatches& on_matches) {
    // A pointer, not a count: the matches stored through it cannot alias it,
    // so it stays in a register through the walk.
    Match* const first = batch.data();
    Match* next = first;
    detail::visit_matches(tiles, filter, found ? &*found : nullptr, [&](const Match& match) {
      // Field by field: the match then never exists whole on the stack, whose
      // piecewise writes a whole-struct copy would read back at once.
      Match& slot = *next++;
      slot.tile_position = match.tile_position;
      slot.physical_tile = match.physical_tile;
      slot.index = match.index;
      slot.offset = match.offset;
      slot.duration = match.duration;
      slot.kind = match.kind;
      slot.group = match.group;
      if (next == first + kBatchSize) {
        on_matches(std::span<const Match>(first, kBatchSize));
        next = first;
      }
    });
    if (next != first) on_matches(std::span<const Match>(first, next));
  }

  Query question;  // the filter refers into it
  detail::SampleFilter filter;
  std::optional<detail::MatchGroups> found;
  std::vector<Match> batch = std::vector<Match>(kBatchSize);
};

MatchWalk::MatchWalk(const Query& query, Groups groups)
    : state_(std::make_unique<State>(query, groups)) {}

MatchWalk::~MatchWalk() = default;

void MatchWalk::visit(std::span<const quarn_package::TileProfile> tiles,
                      const OnMatches& on_matches) {
  state_->visit(tiles, on_matches);
}

void MatchWalk::visit(const quarn_package::ProfileColumns& tiles, const OnMatches& on_matches) {
  state_->visit(tiles, on_matches);
}

std::size_t MatchWalk::group_count() const {
  return state_->found ? state_->found->size() : 0;
}

const std::string& MatchWalk::group_name(std::size_t group) const {
  return state_->found->name(group);
}

}  // namespace quarn_profile
