// The engine's walk for those who draw a profile rather than summarise it:
// every sample of a run of tiles placed on its tile's timeline, tested by the
// query's filter and, when asked, found in its group exactly as `query` and
// `PartialQuery::add` do it, then handed out in visit order instead of being
// folded in. A run is records or columns; the matches come in batches so
// that the walk keeps its pace behind a plain function call.
//
//   quarn_profile::MatchWalk walk(query, quarn_profile::MatchWalk::Groups::Find);
//   walk.visit(tiles, [&](std::span<const quarn_profile::Match> matches) { ... });
//   walk.group_name(match.group);  // once per group, not once per sample
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_profile {

// One matching sample, as the walk places it; its texts are read from the
// tiles walked, at `tile_position` and `index`.
struct Match {
  std::size_t tile_position = 0;    // the position of its tile in the run walked
  std::uint32_t physical_tile = 0;  // that tile's number
  std::size_t index = 0;            // its position in the tile's samples (its row)
  std::uint64_t offset = 0;         // on its tile's timeline, cut to the window when clipping
  std::uint32_t duration = 0;       // cycles, cut likewise
  StepKind kind = StepKind::Exchange;
  std::size_t group = 0;  // its group's number in the walk; 0 when groups are not found
};

class MatchWalk {
 public:
  enum class Groups { Skip, Find };
  using OnMatches = std::function<void(std::span<const Match>)>;

  // Groups are numbered from 0 in order of first appearance over every run
  // visited with this walk, by the query's grouping.
  explicit MatchWalk(const Query& query, Groups groups = Groups::Skip);
  ~MatchWalk();
  MatchWalk(const MatchWalk&) = delete;
  MatchWalk& operator=(const MatchWalk&) = delete;

  // Calls on_matches with consecutive batches of the run's matches, tiles in
  // order and samples in list order.
  void visit(std::span<const quarn_package::TileProfile> tiles, const OnMatches& on_matches);
  void visit(const quarn_package::ProfileColumns& tiles, const OnMatches& on_matches);

  std::size_t group_count() const;
  // The name of group number `group`, as the answer's rows carry it.
  const std::string& group_name(std::size_t group) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarn_profile
