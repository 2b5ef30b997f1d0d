// Group keys and accumulation: every matching sample is folded into the
// Accumulator of the group that group_key names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_profile::detail {

// Returns the sample's group name. Names that are stored texts of the sample
// are returned as views of them; formatted names are written into `buffer`,
// which the caller reuses so that no name allocates once its group exists.
std::string_view group_name(GroupBy group_by, std::uint32_t tile,
                            const quarn_package::CycleSample& sample, std::string& buffer);

// Returns the dimension values of the sample's group.
std::map<std::string, std::string> group_dimensions(GroupBy group_by, std::uint32_t tile,
                                                    const quarn_package::CycleSample& sample);

// The longest duration per (phase, epoch) of one group. Samples of one phase
// occurrence usually arrive one after another, so the last pair is remembered.
class PhaseMaxima {
 public:
  void record(std::uint32_t phase, std::uint32_t epoch, std::uint32_t sample_duration) {
    const std::uint64_t key = (std::uint64_t{phase} << 32) | epoch;
    if (last_ == nullptr || key != last_key_) {
      const auto [entry, inserted] = maxima_.try_emplace(key, sample_duration);
      last_key_ = key;
      last_ = &entry->second;
      if (inserted) return;
    }
    if (sample_duration > *last_) *last_ = sample_duration;
  }

  std::uint64_t size() const { return maxima_.size(); }

  // The sum of the maxima, each widened to 64 bits.
  std::uint64_t sum() const {
    std::uint64_t total = 0;
    for (const auto& [key, maximum] : maxima_) total += maximum;
    return total;
  }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> maxima_;  // (phase << 32 | epoch) -> maximum
  std::uint64_t last_key_ = 0;
  std::uint32_t* last_ = nullptr;  // nodes never move, so this stays valid
};

// The running totals of one group.
struct Accumulator {
  std::map<std::string, std::string> dimensions;  // those of the sample that created the group
  std::vector<std::uint32_t> durations;           // every duration, in the order folded in
  // The tiles of the group's samples. The samples of a tile arrive together, so
  // only a change of tile is appended; summarize() sorts and deduplicates.
  std::vector<std::uint32_t> tiles;
  PhaseMaxima phases;
  std::uint64_t work_cycles = 0;   // sum of durations
  std::uint64_t first_offset = 0;  // smallest offset
  std::uint64_t last_offset = 0;   // largest offset + duration

  void add(std::uint32_t tile, const quarn_package::ProfileStep& step, std::uint64_t offset,
           std::uint32_t sample_duration) {
    durations.push_back(sample_duration);
    if (tiles.empty() || tiles.back() != tile) tiles.push_back(tile);
    phases.record(step.phase, step.epoch, sample_duration);
    work_cycles += sample_duration;
    if (offset < first_offset) first_offset = offset;
    const std::uint64_t end = offset + sample_duration;
    if (end > last_offset) last_offset = end;
  }
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The accumulators of one query, by group name. Looked up by a view of the
// name, so a sample of an existing group allocates nothing.
using GroupMap = std::unordered_map<std::string, Accumulator, NameHash, std::equal_to<>>;

class GroupTable {
 public:
  explicit GroupTable(GroupBy group_by) : group_by_(group_by) {}

  // The accumulation step for one matching sample.
  void accumulate(std::uint32_t tile, const quarn_package::CycleSample& sample,
                  std::uint64_t offset, std::uint32_t sample_duration) {
    const std::string_view name = group_name(group_by_, tile, sample, name_buffer_);
    // Consecutive samples often share a group; comparing the name is cheaper
    // than hashing it.
    if (last_ == nullptr || last_->first != name) last_ = &find_or_create(name, tile, sample, offset);
    last_->second.add(tile, sample.step, offset, sample_duration);
  }

  // Hands the groups over; the table is empty afterwards.
  GroupMap release() {
    last_ = nullptr;
    return std::move(groups_);
  }

 private:
  GroupMap::value_type& find_or_create(std::string_view name, std::uint32_t tile,
                                       const quarn_package::CycleSample& sample,
                                       std::uint64_t offset);

  GroupBy group_by_;
  GroupMap groups_;
  std::string name_buffer_;
  GroupMap::value_type* last_ = nullptr;
};

}  // namespace quarn_profile::detail
