// Group keys and accumulation: every matching sample is folded into the
// Accumulator of the group that group_key names. The group is found without
// building its name: by kind under Kind, once per tile under Tile, by the
// (phase, epoch) number under Phase, and by a hash of the stored text under
// Kernel and Operation. The name is written out only when a group is created.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duration_list.hpp"
#include "flat_index.hpp"
#include "phase_maxima.hpp"
#include "quarn_profile/query_rules.hpp"
#include "quarn_profile/query_types.hpp"
#include "sample_fields.hpp"

namespace quarn_profile::detail {

// Writes "phase P/E" or "tile T" into `buffer` and returns it.
std::string_view phase_group_name(std::uint32_t phase, std::uint32_t epoch, std::string& buffer);
std::string_view tile_group_name(std::uint32_t tile, std::string& buffer);

// Under Phase a group is found by its (phase, epoch) as one number.
constexpr std::uint64_t phase_group_number(std::uint32_t phase, std::uint32_t epoch) {
  return (std::uint64_t{phase} << 32) | epoch;
}

// Writes into `buffer` and returns the name of the group that `number_key`
// finds under Tile (the tile) or Phase (phase_group_number): the number read
// back into its name. Empty for a number that no such group has, and under
// any other grouping.
std::string_view numbered_group_name(GroupBy group_by, std::uint64_t number_key,
                                     std::string& buffer);

// Writes "(no NAME)", the group of steps without a metadata entry NAME.
std::string_view missing_metadata_name(std::string_view name, std::string& buffer);

// Returns the sample's group name. Names that are stored texts of the sample
// are returned as views of them; formatted names are written into `buffer`.
// `metadata_name` is the name GroupBy::Metadata groups by.
inline std::string_view group_name(GroupBy group_by, std::uint32_t tile, const ColumnSample& sample,
                                   std::string& buffer, std::string_view metadata_name = {}) {
  switch (group_by) {
    case GroupBy::Metadata: {
      const std::optional<std::string_view> value = metadata_value_of(sample, metadata_name);
      return value ? *value : missing_metadata_name(metadata_name, buffer);
    }
    case GroupBy::Kind:
      return kind_text(is_compute(sample));
    case GroupBy::Operation:
      return operation_of(sample);
    case GroupBy::Phase:
      return phase_group_name(phase_of(sample), epoch_of(sample), buffer);
    case GroupBy::Tile:
      return tile_group_name(tile, buffer);
    case GroupBy::Kernel:
      break;
  }
  // Kernel, and any value outside the enumeration, which reads as the default.
  const std::string_view kernel = kernel_of(sample);
  return kernel.empty() ? std::string_view("(no kernel)") : kernel;
}

// Returns the dimension values of a group under `group_by`.
std::map<std::string, std::string> group_dimensions(GroupBy group_by, std::uint32_t tile,
                                                    std::uint32_t phase, std::uint32_t epoch);

// The running totals of one group. What every sample updates comes first,
// so that it lies in a few cache lines next to each other.
struct Accumulator {
  std::uint64_t work_cycles = 0;   // sum of durations
  std::uint64_t first_offset = 0;  // smallest offset
  std::uint64_t last_offset = 0;   // largest offset + duration
  std::uint32_t maximum = 0;       // longest duration
  std::uint32_t last_tile = 0;     // tiles.back() while tiles is not empty, read without it
  // The tiles of the group's samples. The samples of a tile arrive together, so
  // only a change of tile is appended; summarize() sorts and deduplicates.
  std::vector<std::uint32_t> tiles;
  DurationList durations;  // every duration, in the order folded in
  PhaseMaxima phases;
  std::map<std::string, std::string> dimensions;  // those of the sample that created the group

  void add(std::uint32_t tile, std::uint32_t phase, std::uint32_t epoch, std::uint64_t offset,
           std::uint32_t sample_duration) {
    durations.push_back(sample_duration);
    if (tiles.empty() || last_tile != tile) {
      tiles.push_back(tile);
      last_tile = tile;
    }
    phases.record(phase, epoch, sample_duration);
    work_cycles += sample_duration;
    if (offset < first_offset) first_offset = offset;
    const std::uint64_t end = offset + sample_duration;
    if (end > last_offset) last_offset = end;
    if (sample_duration > maximum) maximum = sample_duration;
  }

  // Takes in the totals of the same group over later tiles. The result is
  // the one that folding in their samples here would give.
  void absorb(Accumulator&& later);
};

// One group: its name and its totals.
struct Group {
  std::uint64_t number_key = 0;  // under Tile and Phase: the number it is found by
  Accumulator totals;
  std::string name;
  std::size_t creation_index = 0;  // its index in its table's order of creation

  // Fetches the cache lines that a sample added to the group reads first.
  void fetch() const {
    const char* first = reinterpret_cast<const char*>(this);
    __builtin_prefetch(first, 1);
    __builtin_prefetch(first + 64, 1);
    __builtin_prefetch(first + 128, 1);
  }

  // Fetches, for writing, where the group's next tile would be appended;
  // reads the group itself, which fetch() should have brought in before.
  void fetch_tile_end() const { __builtin_prefetch(totals.tiles.data() + totals.tiles.size(), 1); }
};

// The groups of one query in order of creation. A deque, so that a group
// never moves while later ones are created.
using GroupList = std::deque<Group>;

class GroupTable {
 public:
  // How many groups ahead of the one found, in the order of their creation,
  // a group found by number fetches.
  static constexpr std::size_t kGroupsAhead = 6;

  // Keeps the groups' durations in `memory`, which must outlive the groups,
  // held as `holding` says. Under GroupBy::Metadata, `metadata_name` names
  // the entry grouped by; its text must outlive the table.
  GroupTable(GroupBy group_by, WorkingMemory& memory, std::string_view metadata_name = {},
             DurationHolding holding = DurationHolding::CountWhenSmaller);

  GroupBy group_by() const { return group_by_; }

  // Starts the samples of a tile: under GroupBy::Tile they all share a group,
  // found on the tile's first matching sample.
  void start_tile() {
    if (group_by_ == GroupBy::Tile) tile_group_ = nullptr;
  }

  // Starts the samples of a profile's columns: groups by text are found by
  // the text's number in its pool, each number looked up by name once.
  void start_columns(const quarn_package::ProfileColumns& columns) {
    if (group_by_ == GroupBy::Metadata) {
      list_groups_.assign(columns.metadata_count(), nullptr);
    } else {
      text_groups_.assign(columns.text_count(), nullptr);
    }
  }

  // The accumulation step for one matching sample of the current tile.
  [[gnu::always_inline]] void accumulate(std::uint32_t tile, const ColumnSample& sample,
                                         std::uint64_t offset, std::uint32_t sample_duration) {
    group_of(tile, sample, offset)
        .totals.add(tile, phase_of(sample), epoch_of(sample), offset, sample_duration);
  }

  // Returns the group of one matching sample of the current tile, created
  // when new, without adding the sample to it.
  const Group& find(std::uint32_t tile, const ColumnSample& sample, std::uint64_t offset) {
    return group_of(tile, sample, offset);
  }

  // Hands the groups over; the table is empty afterwards.
  GroupList release();

  // Returns the groups, in order of creation.
  const GroupList& groups() const { return groups_; }

  // Folds in the groups of later tiles, as `release` handed them over: a
  // group met before takes in the later one's totals, a new one joins as it
  // is. Their durations stay in the memory they were given.
  void absorb(GroupList&& later);

 private:
  Group& group_of(std::uint32_t tile, const ColumnSample& sample, std::uint64_t offset) {
    switch (group_by_) {
      case GroupBy::Kind: {
        Group*& group = kind_groups_[is_compute(sample)];
        if (group == nullptr) group = &create(tile, sample, offset);
        return *group;
      }
      case GroupBy::Tile:
        if (tile_group_ == nullptr) tile_group_ = &group_by_number(tile, tile, sample, offset);
        return *tile_group_;
      case GroupBy::Phase: {
        const std::uint64_t key = phase_group_number(phase_of(sample), epoch_of(sample));
        if (last_ == nullptr || key != last_key_) {
          last_ = &group_by_number(key, tile, sample, offset);
          last_key_ = key;
        }
        return *last_;
      }
      case GroupBy::Operation:
        return group_by_text_number(sample.tile->operation[sample.row], tile, sample, offset);
      case GroupBy::Metadata: {
        // A metadata list is decided once: its group is kept by its number.
        Group*& group = list_groups_[sample.tile->metadata[sample.row]];
        if (group == nullptr) [[unlikely]] {
          group = &group_by_text(group_name(group_by_, tile, sample, name_buffer_, metadata_name_),
                                 tile, sample, offset);
        }
        return *group;
      }
      case GroupBy::Kernel:
        break;
    }
    // Kernel, and any value outside the enumeration, which reads as the default.
    return group_by_text_number(sample.tile->kernel[sample.row], tile, sample, offset);
  }

  // A row's text is a number in its pool: the group of each number is found
  // by its name once, then kept by number.
  Group& group_by_text_number(std::uint32_t number, std::uint32_t tile, const ColumnSample& sample,
                              std::uint64_t offset) {
    Group*& group = text_groups_[number];
    if (group == nullptr) [[unlikely]] {
      std::string_view name = sample.columns->text(number);
      if (group_by_ != GroupBy::Operation && name.empty()) name = "(no kernel)";
      group = &group_by_text(name, tile, sample, offset);
    }
    return *group;
  }

  Group& group_by_text(std::string_view name, std::uint32_t tile, const ColumnSample& sample,
                       std::uint64_t offset) {
    if (name.size() > TextKey::kLargestWhole) return group_by_long_text(name, tile, sample, offset);
    // Consecutive samples often share a group: comparing keys is cheaper
    // than a lookup. The last key is read from its index entry rather than
    // kept in a copy, which would be stored and reloaded on every sample.
    const TextKey key = text_key(name);
    if (last_text_ != nullptr && key == last_text_->key) return *last_text_->group;
    return find_or_add_text(key, name, tile, sample, offset);
  }

  // A long name is looked up first among the groups found recently, by its
  // first and last eight bytes and its size, and confirmed by comparing the
  // bytes between them: no hash of the whole name. Only a name not found
  // there is hashed and looked up in the index.
  Group& group_by_long_text(std::string_view name, std::uint32_t tile, const ColumnSample& sample,
                            std::uint64_t offset) {
    const RecentKey recent_key = RecentKey::of(name);
    if (recent_texts_.empty()) [[unlikely]] {
      recent_texts_.resize(RecentKey::kSlots);
    }
    RecentText& recent = recent_texts_[recent_key.slot()];
    if (recent.key == recent_key && same_middle(recent.name, name.data(), name.size())) {
      return *recent.group;
    }
    Group& group = find_or_add_text(text_key(name), name, tile, sample, offset);
    recent = {.key = recent_key, .name = group.name.data(), .group = &group};
    return group;
  }

  Group& find_or_add_text(const TextKey& key, std::string_view name, std::uint32_t tile,
                          const ColumnSample& sample, std::uint64_t offset) {
    const TextIndex<Group>::Slot* entry = text_index_.find(
        key, name, [](const Group& found) -> const std::string& { return found.name; });
    if (entry == nullptr) [[unlikely]] {
      entry = text_index_.insert(key, &create(tile, sample, offset));
    }
    last_text_ = entry;
    return *entry->group;
  }

  // Every tile usually meets the phase occurrences in the order the first
  // tile met them, which is the order their groups were created in: the
  // group created after the last one found is tried before the index.
  Group& group_by_number(std::uint64_t key, std::uint32_t tile, const ColumnSample& sample,
                         std::uint64_t offset) {
    const std::size_t next = last_number_position_ + 1;
    if (next < numbered_.size() && numbered_[next]->number_key == key) {
      last_number_position_ = next;
      // The groups that come next in that order are fetched a few ahead:
      // under Phase each sample goes to another group than the one before.
      if (next + 2 * kGroupsAhead < numbered_.size()) {
        numbered_[next + 2 * kGroupsAhead]->fetch();
        numbered_[next + kGroupsAhead]->fetch_tile_end();
      }
      return *numbered_[next];
    }
    return find_or_add_number(key, tile, sample, offset);
  }

  Group& find_or_add_number(std::uint64_t key, std::uint32_t tile, const ColumnSample& sample,
                            std::uint64_t offset) {
    std::uint32_t position = number_index_.find(key);
    if (position == kNoGroup) {
      position = static_cast<std::uint32_t>(numbered_.size());
      numbered_.reserve(numbered_.size() + 1);  // so that no group is left out of numbered_
      Group& group = create(tile, sample, offset);
      group.number_key = key;
      numbered_.push_back(&group);
      number_index_.insert(key, position);
    }
    last_number_position_ = position;
    return *numbered_[position];
  }

  Group& create(std::uint32_t tile, const ColumnSample& sample, std::uint64_t offset) {
    if (group_by_ == GroupBy::Metadata) {
      std::map<std::string, std::string> dimensions;
      if (const auto value = metadata_value_of(sample, metadata_name_)) {
        dimensions.emplace(std::string(metadata_name_), std::string(*value));
      }
      return create(group_name(group_by_, tile, sample, name_buffer_, metadata_name_),
                    std::move(dimensions), offset);
    }
    return create(group_name(group_by_, tile, sample, name_buffer_),
                  group_dimensions(group_by_, tile, phase_of(sample), epoch_of(sample)), offset);
  }
  Group& create(std::string_view name, std::map<std::string, std::string>&& dimensions,
                std::uint64_t offset);

  // Returns the group of the same name as `group`, or nullptr.
  Group* find_like(const Group& group);
  // Adds a group made elsewhere, whose name is not in the table yet.
  void adopt(Group&& group);
  // Forgets the groups found last, before groups are added other than by samples.
  void forget_last_found();

  GroupBy group_by_;
  std::string_view metadata_name_;  // under Metadata
  DurationHolding holding_;
  WorkingMemory& memory_;
  GroupList groups_;
  TextIndex<Group> text_index_;   // Kernel and Operation: name -> group
  NumberIndex number_index_;      // Tile and Phase: tile or phase_group_number -> position
  std::vector<Group*> numbered_;  // Tile and Phase: the groups by position
  std::size_t last_number_position_ = SIZE_MAX;        // of the last group found by number
  Group* kind_groups_[2] = {nullptr, nullptr};         // Kind: exchange, compute
  Group* last_ = nullptr;                              // the last group found by phase
  std::uint64_t last_key_ = 0;                         // the (phase, epoch) of last_ under Phase
  const TextIndex<Group>::Slot* last_text_ = nullptr;  // the last group found by text
  // Groups of long names found recently, by RecentKey::slot(): room for the
  // distinct kernels that a few tiles run in an epoch, even a thousand, in
  // 160 KiB that stay in the second-level cache; made on the first long name.
  struct RecentText {
    RecentKey key;               // size 0 while the entry is free
    const char* name = nullptr;  // the group's name, which never moves while the group lives
    Group* group = nullptr;
  };
  std::vector<RecentText> recent_texts_;
  Group* tile_group_ = nullptr;      // Tile: the current tile's group, once known
  std::vector<Group*> text_groups_;  // Kernel and Operation on columns: by text number
  std::vector<Group*> list_groups_;  // Metadata on columns: by metadata list number
  std::string name_buffer_;
};

}  // namespace quarn_profile::detail
