/*
 * Turns samples and number keys into group names and dimensions, hashes long names, and maintains
 * the table that collects groups with their totals. The groups live in one list; a two-entry array
 * for kinds, a number index for tiles and phases and a text index for the other groupings lead to
 * them. Joining a later list looks up each group's counterpart, then either merges the totals or
 * adopts the group whole and enters it in the matching index. Releasing the list empties those
 * indexes too, since they refer to its elements.
 */
#include "grouping.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace quarn_profile::detail {

namespace {

void append_decimal(std::string& text, std::uint32_t number) {
  // Ten digits hold the largest 32-bit value, 4294967295, so the conversion cannot run out of
  // room. No terminator is written, hence the append by range.
  char digits[10];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
  text.append(digits, result.ptr);
}

std::string decimal(std::uint32_t number) {
  std::string text;
  append_decimal(text, number);
  return text;
}

}  // namespace

// The result views `buffer` and holds only until the buffer next changes. Phase 3 of epoch 1 gives
// "phase 3/1".
std::string_view phase_group_name(std::uint32_t phase, std::uint32_t epoch, std::string& buffer) {
  buffer.assign("phase ");
  append_decimal(buffer, phase);
  buffer.push_back('/');
  append_decimal(buffer, epoch);
  return buffer;
}

// `name` must not view `buffer`, which is overwritten before the name is read.
std::string_view missing_metadata_name(std::string_view name, std::string& buffer) {
  buffer.assign("(no ");
  buffer.append(name);
  buffer.push_back(')');
  return buffer;
}

std::string_view tile_group_name(std::uint32_t tile, std::string& buffer) {
  buffer.assign("tile ");
  append_decimal(buffer, tile);
  return buffer;
}

// Rebuilds a name from its number key alone. A phase key carries the phase in its high 32 bits and
// the epoch in its low 32, so 0x0000000300000001 reads "phase 3/1". A tile key above UINT32_MAX,
// or a grouping without numbers, gives an empty name.
std::string_view numbered_group_name(GroupBy group_by, std::uint64_t number_key,
                                     std::string& buffer) {
  buffer.clear();
  if (group_by == GroupBy::Phase) {
    return phase_group_name(static_cast<std::uint32_t>(number_key >> 32),
                            static_cast<std::uint32_t>(number_key & UINT32_MAX), buffer);
  }
  if (group_by == GroupBy::Tile && number_key <= UINT32_MAX) {
    return tile_group_name(static_cast<std::uint32_t>(number_key), buffer);
  }
  return buffer;
}

// Groupings other than phase and tile get an empty map; group_key() adds the metadata entry
// itself.
std::map<std::string, std::string> group_dimensions(GroupBy group_by, std::uint32_t tile,
                                                    std::uint32_t phase, std::uint32_t epoch) {
  std::map<std::string, std::string> dimensions;
  if (group_by == GroupBy::Phase) {
    dimensions.emplace("phase", decimal(phase));
    dimensions.emplace("epoch", decimal(epoch));
  } else if (group_by == GroupBy::Tile) {
    dimensions.emplace("physicalTile", decimal(tile));
  }
  return dimensions;
}

namespace {

__extension__ using Wide = unsigned __int128;  // g++ and clang on 64-bit targets

// The 128-bit product of two words, folded to 64 bits.
std::uint64_t folded_product(std::uint64_t left, std::uint64_t right) {
  const Wide product = static_cast<Wide>(left) * right;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Copies the bytes because a word may start at any address, where a direct 64-bit load could be
// misaligned.
std::uint64_t word_at(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

}  // namespace

TextKey long_text_key(std::string_view text) {
  // Sixteen bytes per step, each step one wide multiplication, the last step
  // on the last sixteen bytes (overlapping the one before): a hash only has
  // to spread names over the index, whose entries are confirmed byte by byte.
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::uint64_t state = size * 0x9e3779b97f4a7c15ULL;
  // Stops while 1 to 16 bytes are left, so the step below always has work. For 40 bytes the loop
  // takes positions 0 and 16, and the last step reads bytes 24 to 39; for 32 bytes it takes
  // position 0 only, and nothing overlaps.
  for (std::size_t position = 0; position + 16 < size; position += 16) {
    state = folded_product(word_at(bytes + position) ^ state ^ 0xa0761d6478bd642fULL,
                           word_at(bytes + position + 8) ^ 0xe7037ed1a0b428dbULL);
  }
  state = folded_product(word_at(bytes + size - 16) ^ state ^ 0xa0761d6478bd642fULL,
                         word_at(bytes + size - 8) ^ 0x8ebc6af09c88c6e3ULL);
  // The size stays in the key, so texts of different lengths never match, and it is what makes
  // whole() false and forces the byte comparison.
  return TextKey{.head = mix64(state), .size = size};
}

GroupTable::GroupTable(GroupBy group_by, WorkingMemory& memory, std::string_view metadata_name,
                       DurationHolding holding)
    : group_by_(group_by), metadata_name_(metadata_name), holding_(holding), memory_(memory) {}

// `later` must follow this one in order, as its tiles are appended. The dimensions are not merged:
// this accumulator keeps its own.
void Accumulator::absorb(Accumulator&& later) {
  durations.absorb(std::move(later.durations));
  tiles.insert(tiles.end(), later.tiles.begin(), later.tiles.end());
  // With no tiles on either side, last_tile keeps its value.
  if (!tiles.empty()) last_tile = tiles.back();
  phases.absorb(later.phases);
  work_cycles += later.work_cycles;
  first_offset = std::min(first_offset, later.first_offset);
  last_offset = std::max(last_offset, later.last_offset);
  maximum = std::max(maximum, later.maximum);
}

// Everything that points into groups_ is dropped before the list leaves. The number index holds
// positions in numbered_, so the two must be emptied together.
GroupList GroupTable::release() {
  kind_groups_[0] = kind_groups_[1] = nullptr;
  forget_last_found();
  numbered_.clear();
  text_groups_.clear();
  list_groups_.clear();
  text_index_ = TextIndex<Group>();
  number_index_ = NumberIndex();
  return std::move(groups_);
}

void GroupTable::forget_last_found() {
  last_ = tile_group_ = nullptr;
  last_text_ = nullptr;
  std::fill(recent_texts_.begin(), recent_texts_.end(), RecentText{});
  last_number_position_ = SIZE_MAX;
}

// Groups without a counterpart join the end in the order `later` had them, so names keep the order
// in which they first appeared. A group found here keeps its own name and dimensions and takes in
// only the totals.
void GroupTable::absorb(GroupList&& later) {
  forget_last_found();  // an insert may move the index entry last found
  for (Group& group : later) {
    if (Group* same = find_like(group)) {
      same->totals.absorb(std::move(group.totals));
    } else {
      adopt(std::move(group));
    }
  }
  later.clear();
}

Group* GroupTable::find_like(const Group& group) {
  switch (group_by_) {
    case GroupBy::Kind:
      // The comparison picks the entry: 1 for the name kind_text(true) gives, 0 for any other
      // name. adopt() must use the same rule.
      return kind_groups_[group.name == kind_text(true)];
    case GroupBy::Tile:
    case GroupBy::Phase: {
      const std::uint32_t position = number_index_.find(group.number_key);
      return position == kNoGroup ? nullptr : numbered_[position];
    }
    case GroupBy::Operation:
    case GroupBy::Kernel:
    case GroupBy::Metadata:
      break;
  }
  const TextIndex<Group>::Slot* entry =
      text_index_.find(text_key(group.name), group.name,
                       [](const Group& found) -> const std::string& { return found.name; });
  return entry == nullptr ? nullptr : entry->group;
}

// Call only after find_like() found nothing, because the indexes do not check for duplicates. They
// keep the group's address, which relies on GroupList leaving its elements in place as it grows.
void GroupTable::adopt(Group&& group) {
  Group& added = groups_.emplace_back(std::move(group));
  // The index it had in the other list means nothing here, so it is numbered again by its place in
  // this one.
  added.creation_index = groups_.size() - 1;
  switch (group_by_) {
    case GroupBy::Kind:
      kind_groups_[added.name == kind_text(true)] = &added;
      return;
    case GroupBy::Tile:
    case GroupBy::Phase: {
      const auto position = static_cast<std::uint32_t>(numbered_.size());
      numbered_.push_back(&added);
      number_index_.insert(added.number_key, position);
      return;
    }
    case GroupBy::Operation:
    case GroupBy::Kernel:
    case GroupBy::Metadata:
      break;
  }
  // The key is taken from the adopted group, since the argument's name has been moved away.
  text_index_.insert(text_key(added.name), &added);
}

// Enters the new group in no index; until the caller does, find_like() cannot see it.
Group& GroupTable::create(std::string_view name, std::map<std::string, std::string>&& dimensions,
                          std::uint64_t offset) {
  Group& group = groups_.emplace_back();
  group.creation_index = groups_.size() - 1;
  // The list draws its chunks from memory_, which must therefore outlive the group, even after
  // release().
  group.totals.durations = DurationList(&memory_, holding_);
  group.name = name;
  group.totals.dimensions = std::move(dimensions);
  group.totals.first_offset = offset;
  return group;
}

}  // namespace quarn_profile::detail

namespace quarn_profile {

GroupKey group_key(GroupBy group_by, std::uint32_t tile, const quarn_package::CycleSample& sample,
                   std::string_view metadata_name) {
  const quarn_package::ProfileStep& step = sample.step;
  std::string buffer;
  GroupKey key{.dimensions = detail::group_dimensions(group_by, tile, step.phase, step.epoch)};
  switch (group_by) {
    case GroupBy::Metadata: {
      // The first entry with the name wins when several share it. An entry with an empty value
      // still counts as present, while a missing one gets a placeholder name and no dimension.
      const auto entry = std::find_if(
          step.metadata.begin(), step.metadata.end(),
          [&](const quarn_package::ProfileMetadata& one) { return one.name == metadata_name; });
      if (entry == step.metadata.end()) {
        key.name = detail::missing_metadata_name(metadata_name, buffer);
      } else {
        key.name = entry->value;
        key.dimensions.emplace(std::string(metadata_name), entry->value);
      }
      return key;
    }
    case GroupBy::Kind:
      key.name = detail::kind_text(step.kind == quarn_package::ProfileStepKind::Compute);
      return key;
    case GroupBy::Operation:
      key.name = step.operation;
      return key;
    case GroupBy::Phase:
      key.name = detail::phase_group_name(step.phase, step.epoch, buffer);
      return key;
    case GroupBy::Tile:
      key.name = detail::tile_group_name(tile, buffer);
      return key;
    case GroupBy::Kernel:
      break;
  }
  // Kernel, and any value outside the enumeration, which reads as the default.
  key.name = step.kernel.empty() ? "(no kernel)" : step.kernel;
  return key;
}

}  // namespace quarn_profile
