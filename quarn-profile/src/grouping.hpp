// Group keys and accumulation: every matching sample is folded into the
// Accumulator of the group that group_key names. The group is found without
// building its name: by kind under Kind, once per tile under Tile, by the
// (phase, epoch) number under Phase, and by a hash of the stored text under
// Kernel and Operation. The name is written out only when a group is created.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "duration_list.hpp"
#include "flat_index.hpp"
#include "phase_maxima.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_profile::detail {

// Returns the sample's group name. Names that are stored texts of the sample
// are returned as views of them; formatted names are written into `buffer`.
std::string_view group_name(GroupBy group_by, std::uint32_t tile,
                            const quarn_package::CycleSample& sample, std::string& buffer);

// Returns the dimension values of the sample's group.
std::map<std::string, std::string> group_dimensions(GroupBy group_by, std::uint32_t tile,
                                                    const quarn_package::CycleSample& sample);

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

  void add(std::uint32_t tile, const quarn_package::ProfileStep& step, std::uint64_t offset,
           std::uint32_t sample_duration) {
    durations.push_back(sample_duration);
    if (tiles.empty() || last_tile != tile) {
      tiles.push_back(tile);
      last_tile = tile;
    }
    phases.record(step.phase, step.epoch, sample_duration);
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
  std::uint64_t number = 0;  // under Tile and Phase: the key it is found by
  Accumulator totals;
  std::string name;
  std::size_t position = 0;  // its place in its table's order of creation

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

  // Keeps the groups' durations in `memory`, which must outlive the groups.
  GroupTable(GroupBy group_by, WorkingMemory& memory);

  // Starts the samples of a tile: under GroupBy::Tile they all share a group,
  // found on the tile's first matching sample.
  void start_tile() {
    if (group_by_ == GroupBy::Tile) tile_group_ = nullptr;
  }

  // Returns the bytes of the sample's group name when they lie outside the
  // sample (a long text's heap block), for the walk to fetch ahead; else an
  // empty view. (The walk fetches them itself: a function that only fetches
  // has no effect the compiler must keep, and calls to it are dropped.)
  std::string_view name_to_fetch(const quarn_package::CycleSample& sample) const {
    const std::string* text = group_by_ == GroupBy::Kernel      ? &sample.step.kernel
                              : group_by_ == GroupBy::Operation ? &sample.step.operation
                                                                : nullptr;
    if (text == nullptr || text->size() <= TextKey::kLargestWhole) return {};
    return *text;
  }

  // The accumulation step for one matching sample of the current tile.
  void accumulate(std::uint32_t tile, const quarn_package::CycleSample& sample,
                  std::uint64_t offset, std::uint32_t sample_duration) {
    group_of(tile, sample, offset).totals.add(tile, sample.step, offset, sample_duration);
  }

  // Returns the group of one matching sample of the current tile, created
  // when new, without adding the sample to it.
  const Group& find(std::uint32_t tile, const quarn_package::CycleSample& sample,
                    std::uint64_t offset) {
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
  Group& group_of(std::uint32_t tile, const quarn_package::CycleSample& sample,
                  std::uint64_t offset) {
    switch (group_by_) {
      case GroupBy::Kind: {
        Group*& group = kind_groups_[sample.step.kind == quarn_package::ProfileStepKind::Compute];
        if (group == nullptr) group = &create(tile, sample, offset);
        return *group;
      }
      case GroupBy::Tile:
        if (tile_group_ == nullptr) tile_group_ = &group_by_number(tile, tile, sample, offset);
        return *tile_group_;
      case GroupBy::Phase: {
        const std::uint64_t key = (std::uint64_t{sample.step.phase} << 32) | sample.step.epoch;
        if (last_ == nullptr || key != last_key_) {
          last_ = &group_by_number(key, tile, sample, offset);
          last_key_ = key;
        }
        return *last_;
      }
      case GroupBy::Operation:
        return group_by_text(sample.step.operation, tile, sample, offset);
      case GroupBy::Kernel:
        break;
    }
    // Kernel, and any value outside the enumeration, which reads as the default.
    const std::string_view kernel = sample.step.kernel;
    return group_by_text(kernel.empty() ? std::string_view("(no kernel)") : kernel, tile, sample,
                         offset);
  }

  Group& group_by_text(std::string_view name, std::uint32_t tile,
                       const quarn_package::CycleSample& sample, std::uint64_t offset) {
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
  Group& group_by_long_text(std::string_view name, std::uint32_t tile,
                            const quarn_package::CycleSample& sample, std::uint64_t offset) {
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
                          const quarn_package::CycleSample& sample, std::uint64_t offset) {
    const TextIndex<Group>::Slot* entry = text_index_.find(
        key, name, [](const Group& found) -> const std::string& { return found.name; });
    if (entry == nullptr) [[unlikely]] {
      entry = add_text_group(key, tile, sample, offset);
    }
    last_text_ = entry;
    return *entry->group;
  }

  const TextIndex<Group>::Slot* add_text_group(const TextKey& key, std::uint32_t tile,
                                               const quarn_package::CycleSample& sample,
                                               std::uint64_t offset);

  // Every tile usually meets the phase occurrences in the order the first
  // tile met them, which is the order their groups were created in: the
  // group created after the last one found is tried before the index.
  Group& group_by_number(std::uint64_t key, std::uint32_t tile,
                         const quarn_package::CycleSample& sample, std::uint64_t offset) {
    const std::size_t next = last_number_position_ + 1;
    if (next < numbered_.size() && numbered_[next]->number == key) {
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

  Group& find_or_add_number(std::uint64_t key, std::uint32_t tile,
                            const quarn_package::CycleSample& sample, std::uint64_t offset);

  Group& create(std::uint32_t tile, const quarn_package::CycleSample& sample, std::uint64_t offset);

  // Returns the group of the same name as `group`, or nullptr.
  Group* find_like(const Group& group);
  // Adds a group made elsewhere, whose name is not in the table yet.
  void adopt(Group&& group);
  // Forgets the groups found last, before groups are added other than by samples.
  void forget_last_found();

  GroupBy group_by_;
  WorkingMemory& memory_;
  GroupList groups_;
  TextIndex<Group> text_index_;   // Kernel and Operation: name -> group
  NumberIndex number_index_;      // Tile and Phase: tile or (phase << 32 | epoch) -> position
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
  Group* tile_group_ = nullptr;  // Tile: the current tile's group, once known
  std::string name_buffer_;
};

}  // namespace quarn_profile::detail
