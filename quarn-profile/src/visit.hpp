// The engine's walk for the project's own libraries that draw a profile (the
// pictures): every sample of a run of tiles placed on its tile's timeline,
// tested by the prepared filter and, when asked, found in its group exactly
// as `query` and `PartialQuery::add` do it, then handed to a visitor in the
// same order instead of being folded in. Internal: built beside the engine
// and never installed.
//
//   const SampleFilter filter(query);
//   MatchGroups groups(query.group_by);
//   visit_matches(tiles, filter, &groups, [&](const Match& match) { ... });
//   groups.name(match.group);  // once per group, not per sample
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "grouping.hpp"
#include "sample_filter.hpp"
#include "timeline.hpp"
#include "working_memory.hpp"

namespace quarn_profile::detail {

// One matching sample, as the walk places it.
struct Match {
  std::size_t tile = 0;   // the position of its tile in the tiles walked
  std::size_t index = 0;  // its position in the tile's sample list
  const quarn_package::CycleSample* sample = nullptr;
  std::uint64_t offset = 0;    // on its tile's timeline
  std::uint32_t duration = 0;  // cycles
  std::size_t group = 0;       // its group's number in MatchGroups; 0 when no groups are asked
};

// The groups that matching samples fall into, numbered from 0 in order of
// first appearance over every walk made with the same object. Only the
// groups are found: no sample is added to their totals.
class MatchGroups {
 public:
  explicit MatchGroups(GroupBy group_by, std::string_view metadata_name = {})
      : table_(group_by, memory_, metadata_name) {}
  MatchGroups(const MatchGroups&) = delete;
  MatchGroups& operator=(const MatchGroups&) = delete;

  std::size_t size() const { return table_.groups().size(); }
  // The name of group number `group`, as the answer's rows carry it.
  const std::string& name(std::size_t group) const { return table_.groups()[group].name; }
  // The name and dimension values of group number `group`.
  GroupKey key(std::size_t group) const {
    const Group& found = table_.groups()[group];
    return GroupKey{.name = found.name, .dimensions = found.totals.dimensions};
  }

 private:
  template <typename Visit>
  friend void visit_matches(std::span<const quarn_package::TileProfile>, const SampleFilter&,
                            MatchGroups*, Visit&&);

  WorkingMemory memory_;  // declared first: the table keeps its groups' buffers in it
  GroupTable table_;
};

// Calls visit(const Match&) for every sample of `tiles` that `filter`
// admits, tiles in order and samples in list order; with `groups`, each
// match carries the number of its group there.
template <typename Visit>
void visit_matches(std::span<const quarn_package::TileProfile> tiles, const SampleFilter& filter,
                   MatchGroups* groups, Visit&& visit) {
  for (std::size_t position = 0; position < tiles.size(); ++position) {
    const quarn_package::TileProfile& tile = tiles[position];
    if (!filter.admits_tile(tile.physical_tile)) continue;
    const std::uint32_t base = tile_base(tile);
    if (groups != nullptr) groups->table_.start_tile();
    for (std::size_t index = 0; index < tile.samples.size(); ++index) {
      const quarn_package::CycleSample& sample = tile.samples[index];
      const std::uint64_t offset = offset_on_timeline(sample.start_cycle, base);
      const std::uint32_t sample_duration = detail::sample_duration(sample);
      if (!filter.matches(sample, offset, sample_duration)) continue;
      Match match{.tile = position,
                  .index = index,
                  .sample = &sample,
                  .offset = offset,
                  .duration = sample_duration};
      if (filter.clips()) filter.clip(match.offset, match.duration);
      if (groups != nullptr) {
        match.group = groups->table_.find(tile.physical_tile, sample, offset).position;
      }
      visit(static_cast<const Match&>(match));
    }
  }
}

}  // namespace quarn_profile::detail
