// The walk behind MatchWalk (quarn_profile/matches.hpp): every sample of a
// run of tiles placed on its tile's timeline, tested by the prepared filter
// and, when asked, found in its group exactly as `query` and
// `PartialQuery::add` do it, then handed to a visitor in the same order
// instead of being folded in. The run is records or columns; on
// columns the texts are decided once per pool entry (ColumnFilter, the group
// table by text number), as the query's walk does.
//
//   const SampleFilter filter(query);
//   MatchGroups groups(query.group_by, query.group_metadata);
//   visit_matches(tiles_or_columns, filter, &groups, [&](const Match& match) { ... });
//   groups.name(match.group);  // once per group, not per sample
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "column_filter.hpp"
#include "grouping.hpp"
#include "quarn_profile/matches.hpp"
#include "sample_fields.hpp"
#include "sample_filter.hpp"
#include "timeline.hpp"
#include "working_memory.hpp"

namespace quarn_profile::detail {

// The two forms of a run of tiles, as the one visit below reads them.
namespace visit_form {

struct Records {
  std::span<const quarn_package::TileProfile> tiles;
  const SampleFilter& filter;

  std::size_t tile_count() const { return tiles.size(); }
  const quarn_package::TileProfile& tile(std::size_t position) const { return tiles[position]; }
  static std::uint32_t physical_tile(const quarn_package::TileProfile& tile) {
    return tile.physical_tile;
  }
  static std::size_t size(const quarn_package::TileProfile& tile) { return tile.samples.size(); }
  static std::uint32_t start(const quarn_package::TileProfile& tile, std::size_t index) {
    return tile.samples[index].start_cycle;
  }
  static std::uint32_t duration(const quarn_package::TileProfile& tile, std::size_t index) {
    return sample_duration(tile.samples[index]);
  }
  bool admits_tile(std::uint32_t physical) const { return filter.admits_tile(physical); }
  bool matches(const quarn_package::TileProfile& tile, std::size_t index, std::uint64_t offset,
               std::uint32_t cycles) const {
    return filter.matches(tile.samples[index], offset, cycles);
  }
  static const quarn_package::CycleSample& sample(const quarn_package::TileProfile& tile,
                                                  std::size_t index) {
    return tile.samples[index];
  }
};

struct Columns {
  const quarn_package::ProfileColumns& columns;
  ColumnFilter filter;

  std::size_t tile_count() const { return columns.tile_count(); }
  quarn_package::TileColumns tile(std::size_t position) const { return columns.tile(position); }
  static std::uint32_t physical_tile(const quarn_package::TileColumns& tile) {
    return tile.physical_tile;
  }
  static std::size_t size(const quarn_package::TileColumns& tile) { return tile.size(); }
  static std::uint32_t start(const quarn_package::TileColumns& tile, std::size_t row) {
    return tile.start_cycle[row];
  }
  static std::uint32_t duration(const quarn_package::TileColumns& tile, std::size_t row) {
    return static_cast<std::uint32_t>(tile.end_cycle[row] - tile.start_cycle[row]);
  }
  bool admits_tile(std::uint32_t physical) const { return filter.admits_tile(physical); }
  bool matches(const quarn_package::TileColumns& tile, std::size_t row, std::uint64_t offset,
               std::uint32_t cycles) const {
    return filter.matches(tile, row, offset, cycles);
  }
  ColumnSample sample(const quarn_package::TileColumns& tile, std::size_t row) const {
    return ColumnSample{&columns, &tile, row};
  }
};

}  // namespace visit_form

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
  template <bool kFindGroups, typename Form, typename Visit>
  friend void visit_tile_matches(const Form&, std::size_t, MatchGroups*, Visit&);
  template <typename Visit>
  friend void visit_matches(const quarn_package::ProfileColumns&, const SampleFilter&, MatchGroups*,
                            Visit&&);

  WorkingMemory memory_;  // declared first: the table keeps its groups' buffers in it
  GroupTable table_;
};

// The matches of one tile; the group lookup is compiled in only when asked.
template <bool kFindGroups, typename Form, typename Visit>
void visit_tile_matches(const Form& form, std::size_t position, MatchGroups* groups, Visit& visit) {
  const auto& tile = form.tile(position);
  const std::uint32_t physical = Form::physical_tile(tile);
  const std::size_t size = Form::size(tile);
  if (size == 0 || !form.admits_tile(physical)) return;
  const std::uint32_t base = Form::start(tile, 0);
  if constexpr (kFindGroups) groups->table_.start_tile();
  for (std::size_t index = 0; index < size; ++index) {
    const std::uint64_t offset = offset_on_timeline(Form::start(tile, index), base);
    const std::uint32_t cycles = Form::duration(tile, index);
    if (!form.matches(tile, index, offset, cycles)) continue;
    const auto sample = form.sample(tile, index);
    Match match{.tile_position = position,
                .physical_tile = physical,
                .index = index,
                .offset = offset,
                .duration = cycles,
                .kind = is_compute(sample) ? StepKind::Compute : StepKind::Exchange};
    if (form.filter.clips()) form.filter.clip(match.offset, match.duration);
    if constexpr (kFindGroups)
      match.group = groups->table_.find(physical, sample, offset).creation_index;
    visit(static_cast<const Match&>(match));
  }
}

// The one visit, over either form.
template <typename Form, typename Visit>
void visit_form_matches(const Form& form, MatchGroups* groups, Visit& visit) {
  for (std::size_t position = 0; position < form.tile_count(); ++position) {
    if (groups != nullptr) {
      visit_tile_matches<true>(form, position, groups, visit);
    } else {
      visit_tile_matches<false>(form, position, groups, visit);
    }
  }
}

// Calls visit(const Match&) for every sample of `tiles` that `filter`
// admits, tiles in order and samples in list order; with `groups`, each
// match carries the number of its group there.
template <typename Visit>
void visit_matches(std::span<const quarn_package::TileProfile> tiles, const SampleFilter& filter,
                   MatchGroups* groups, Visit&& visit) {
  visit_form_matches(visit_form::Records{.tiles = tiles, .filter = filter}, groups, visit);
}

// The same over a run of tiles as columns.
template <typename Visit>
void visit_matches(const quarn_package::ProfileColumns& columns, const SampleFilter& filter,
                   MatchGroups* groups, Visit&& visit) {
  if (groups != nullptr) groups->table_.start_columns(columns);
  visit_form_matches(
      visit_form::Columns{.columns = columns, .filter = ColumnFilter(filter, columns)}, groups,
      visit);
}

}  // namespace quarn_profile::detail
