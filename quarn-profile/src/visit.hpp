// The sink behind MatchWalk (quarn_profile/matches.hpp): the walk of
// `query` and `PartialQuery::add` (walk.hpp), each matching sample found in
// its group exactly as they find it, when asked, then handed to a visitor in
// the same order instead of being folded in.
//
//   const SampleFilter filter(query);
//   MatchGroups groups(query.group_by, query.group_metadata);
//   visit_matches(tiles_or_columns, filter, &groups, [&](const Match& match) { ... });
//   groups.name(match.group);  // once per group, not per sample
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "grouping.hpp"
#include "quarn_profile/matches.hpp"
#include "record_columns.hpp"
#include "sample_fields.hpp"
#include "sample_filter.hpp"
#include "walk.hpp"
#include "working_memory.hpp"

namespace quarn_profile::detail {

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
  GroupBy group_by() const { return table_.group_by(); }
  GroupTable& table() { return table_; }

 private:
  WorkingMemory memory_;  // declared first: the table keeps its groups' buffers in it
  GroupTable table_;
};

// The visit's sink: each match handed to `visit` as a Match, its group found
// only when asked (kFindGroups).
template <bool kFindGroups, typename Visit>
class HandOut {
 public:
  static constexpr bool kTakesSpan = false;

  HandOut(MatchGroups* groups, Visit& visit) : groups_(groups), visit_(visit) {}

  void start_records(std::size_t first_tile) { first_tile_ = first_tile; }
  void start_batch(const quarn_package::ProfileColumns& columns) {
    columns_ = &columns;
    if constexpr (kFindGroups) groups_->table().start_columns(columns);
  }
  void start_tile(const quarn_package::TileColumns&, std::size_t position, std::size_t) {
    position_ = first_tile_ + position;
    if constexpr (kFindGroups) groups_->table().start_tile();
  }
  // Inlined into the walk: a call per sample would cost more than the work.
  [[gnu::always_inline]] void match(const quarn_package::TileColumns& tile, std::size_t row,
                                    std::uint64_t offset, std::uint32_t sample_duration,
                                    std::uint64_t) {
    Match match{
        .tile_position = position_,
        .physical_tile = tile.physical_tile,
        .index = row,
        .offset = offset,
        .duration = sample_duration,
        .kind = tile.kind[row] == static_cast<std::uint8_t>(quarn_package::ProfileStepKind::Compute)
                    ? StepKind::Compute
                    : StepKind::Exchange};
    if constexpr (kFindGroups) {
      match.group = groups_->table()
                        .find(tile.physical_tile, ColumnSample{columns_, &tile, row}, offset)
                        .creation_index;
    }
    visit_(static_cast<const Match&>(match));
  }

 private:
  MatchGroups* groups_;
  Visit& visit_;
  const quarn_package::ProfileColumns* columns_ = nullptr;
  std::size_t first_tile_ = 0;  // of the batch in the run walked
  std::size_t position_ = 0;    // of the tile in hand in the run walked
};

// Calls visit(const Match&) for every sample of `tiles` that `filter`
// admits, tiles in order and samples in list order; with `groups`, each
// match carries the number of its group there.
template <typename Visit>
void visit_matches(std::span<const quarn_package::TileProfile> tiles, const SampleFilter& filter,
                   MatchGroups* groups, Visit&& visit) {
  WalkTotals totals;
  if (groups != nullptr) {
    HandOut<true, Visit> sink(groups, visit);
    walk_records(tiles, filter, text_needs(filter, groups->group_by()), totals, sink);
  } else {
    HandOut<false, Visit> sink(groups, visit);
    walk_records(tiles, filter, text_needs(filter, std::nullopt), totals, sink);
  }
}

// The same over a run of tiles as columns.
template <typename Visit>
void visit_matches(const quarn_package::ProfileColumns& columns, const SampleFilter& filter,
                   MatchGroups* groups, Visit&& visit) {
  WalkTotals totals;
  if (groups != nullptr) {
    HandOut<true, Visit> sink(groups, visit);
    walk_columns(columns, filter, totals, sink);
  } else {
    HandOut<false, Visit> sink(groups, visit);
    walk_columns(columns, filter, totals, sink);
  }
}

}  // namespace quarn_profile::detail
