#include "duration_list.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>

namespace quarn_profile::detail {

namespace {

// Counting keeps going while its table takes no more than the list would,
// plus this much.
constexpr std::uint64_t kCountingSlackBytes = 512;

// A counted list absorbed keeps its own table beyond this many slots, rather
// than having its values counted into ours; past this many such tables, they
// are counted into ours after all, so that repeated merges do not pile them up.
constexpr std::size_t kSmallestKeptTable = 64;
constexpr std::size_t kMostAbsorbedTables = 8;

}  // namespace

void DurationList::push_count(std::uint32_t value, std::uint64_t count) {
  if (count == 0) return;
  // Counts are 32-bit: a list that could overflow one is listed instead.
  if (counting_ && size_ + count >= UINT32_MAX) stop_counting();
  size_ += count;
  add_count(value, count);
}

void DurationList::add_count(std::uint32_t value, std::uint64_t count) {
  if (!counting_) {
    // A recount may turn the list back to counting midway.
    for (; count > 0 && !counting_; --count) push_value(value);
    if (count == 0) return;
  }
  const auto added = static_cast<std::uint32_t>(count);
  if (CountSlot* entry = find_count(value)) {
    entry->count += added;
  } else {
    count_new(value, added);
  }
}

void DurationList::place_pending() {
  const std::uint32_t waiting = pending_count_;
  pending_count_ = 0;
  // Listing with room in the chunk: the values go in as one copy, which is
  // what push_value would do one by one.
  if (!counting_ && static_cast<std::size_t>(end_ - next_) >= waiting) {
    std::copy(pending_.begin(), pending_.begin() + waiting, next_);
    next_ += waiting;
    return;
  }
  if (counting_ && !counts_.empty()) {
    for (std::uint32_t index = 0; index < waiting; ++index) {
      __builtin_prefetch(&counts_[hash(pending_[index]) & mask_]);
    }
  }
  for (std::uint32_t index = 0; index < waiting; ++index) {
    if (counting_) {
      count(pending_[index]);
    } else {
      push_value(pending_[index]);
    }
  }
}

void DurationList::absorb(DurationList&& later) {
  // The later list's waiting values live in the list itself, which is
  // emptied below: they are placed in its own table or chunks first.
  later.place_pending();
  size_ += later.size_;
  if (counting_ && size_ >= UINT32_MAX) stop_counting();
  // Tables are taken over as they are, except a small one that ours can count in.
  if (counting_ && later.counts_.size() < kSmallestKeptTable && size_ < UINT32_MAX) {
    for (const CountSlot& slot : later.counts_) {
      if (slot.count != 0) add_count(slot.value, slot.count);
    }
  } else if (later.distinct_ != 0) {
    absorbed_counts_.push_back(std::move(later.counts_));
  }
  for (auto& table : later.absorbed_counts_) absorbed_counts_.push_back(std::move(table));
  later.for_each_run([this](const std::uint32_t* first, const std::uint32_t* last) {
    if (first != last) runs_.push_back({first, last});
    listed_in_runs_ += static_cast<std::uint64_t>(last - first);
  });
  for (auto& memory : later.own_memory_) own_memory_.push_back(std::move(memory));
  later = DurationList();
  if (absorbed_counts_.size() > kMostAbsorbedTables) fold_absorbed_counts();
}

void DurationList::count_new(std::uint32_t value, std::uint32_t count) {
  if ((distinct_ + 1) * 2 > counts_.size()) {
    const std::size_t grown = counts_.empty() ? 16 : counts_.size() * 2;
    if (grown * sizeof(CountSlot) > size_ * sizeof(std::uint32_t) + kCountingSlackBytes) {
      stop_counting();
      for (std::uint32_t copy = 0; copy < count; ++copy) push_value(value);
      return;
    }
    grow_counts();
  }
  place_count(value, count);
  ++distinct_;
}

void DurationList::grow_counts() {
  std::vector<CountSlot> old = std::move(counts_);
  counts_.assign(old.empty() ? 16 : old.size() * 2, CountSlot{});
  mask_ = counts_.size() - 1;
  for (const CountSlot& slot : old) {
    if (slot.count != 0) place_count(slot.value, slot.count);
  }
}

void DurationList::place_count(std::uint32_t value, std::uint32_t count) {
  std::size_t slot = hash(value) & mask_;
  while (counts_[slot].count != 0) slot = (slot + 1) & mask_;
  counts_[slot] = {value, count};
}

void DurationList::stop_counting() {
  counting_ = false;
  const std::uint64_t recount_at = next_recount_;
  next_recount_ = UINT64_MAX;  // none while the counted values are listed
  const std::vector<CountSlot> counted = std::move(counts_);
  counts_ = {};
  mask_ = 0;
  distinct_ = 0;
  for (const CountSlot& slot : counted) {
    for (std::uint32_t copy = 0; copy < slot.count; ++copy) push_value(slot.value);
  }
  // Not counted again before the listed values have grown fourfold.
  const std::uint64_t listed = listed_in_runs_ + static_cast<std::uint64_t>(next_ - chunk_);
  next_recount_ = std::max(recount_at, listed * 4);
}

bool DurationList::recount() {
  const std::uint64_t listed = listed_in_runs_ + static_cast<std::uint64_t>(next_ - chunk_);
  next_recount_ = listed * 4;
  // Counts are 32-bit.
  if (size_ >= UINT32_MAX) return false;
  // With at most one distinct value in eight, the table takes no more than the list.
  const std::uint64_t most_distinct = listed / 8;
  bool fits = true;
  for_each_run([&](const std::uint32_t* first, const std::uint32_t* last) {
    for (; fits && first != last; ++first) fits = count_listed(*first, most_distinct);
  });
  if (!fits) {
    counts_ = {};
    mask_ = 0;
    distinct_ = 0;
    return false;
  }
  // The chunks stay in their memory, unused, until it is released.
  counting_ = true;
  runs_.clear();
  listed_in_runs_ = 0;
  chunk_ = next_ = end_ = nullptr;
  chunks_made_ = 0;
  return true;
}

bool DurationList::count_listed(std::uint32_t value, std::uint64_t most_distinct) {
  if (CountSlot* entry = find_count(value)) {
    ++entry->count;
    return true;
  }
  if (distinct_ == most_distinct) return false;
  if ((distinct_ + 1) * 2 > counts_.size()) grow_counts();
  place_count(value, 1);
  ++distinct_;
  return true;
}

void DurationList::fold_absorbed_counts() {
  // Counted into ours, unless their sum could overflow a count.
  if (!counting_ || size_ >= UINT32_MAX) return;
  const std::vector<std::vector<CountSlot>> absorbed = std::move(absorbed_counts_);
  absorbed_counts_ = {};
  for (const std::vector<CountSlot>& table : absorbed) {
    for (const CountSlot& slot : table) {
      if (slot.count != 0) add_count(slot.value, slot.count);
    }
  }
}

void DurationList::add_chunk() {
  const std::uint64_t capacity = chunk_capacity(chunks_made_++);
  if (memory_ == nullptr) {
    memory_ = own_memory_.emplace_back(std::make_unique<WorkingMemory>()).get();
  }
  if (chunk_ != nullptr) {
    runs_.push_back({chunk_, next_});
    listed_in_runs_ += static_cast<std::uint64_t>(next_ - chunk_);
  }
  // Left uninitialised: every slot is written before it is read.
  chunk_ = memory_->allocate<std::uint32_t>(capacity);
  next_ = chunk_;
  end_ = next_ + capacity;
}

namespace {

struct RankIndices {
  std::uint64_t p50 = 0;
  std::uint64_t p95 = 0;
};

DurationRanks ranks_by_selection(const DurationList& durations, RankIndices index) {
  std::vector<std::uint32_t> values;
  values.reserve(durations.size());
  durations.for_each_run([&](const std::uint32_t* first, const std::uint32_t* last) {
    values.insert(values.end(), first, last);
  });
  durations.for_each_count(
      [&](std::uint32_t value, std::uint32_t count) { values.insert(values.end(), count, value); });
  const auto at = [&](std::uint64_t position) {
    return values.begin() + static_cast<std::ptrdiff_t>(position);
  };
  std::nth_element(values.begin(), at(index.p95), values.end());
  DurationRanks ranks{.p95 = values[index.p95]};
  // Everything before the 95th percentile's place is at most its value, so
  // the median is selected among those alone.
  if (index.p50 != index.p95) std::nth_element(values.begin(), at(index.p50), at(index.p95));
  ranks.p50 = values[index.p50];
  return ranks;
}

// Sorts the distinct values and walks their counts up to each rank.
DurationRanks ranks_of_counts(const DurationList& durations, RankIndices index) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counted;
  durations.for_each_count(
      [&](std::uint32_t value, std::uint32_t count) { counted.emplace_back(value, count); });
  std::sort(counted.begin(), counted.end());
  DurationRanks ranks;
  std::uint64_t below = 0;  // values before the current one
  bool median_found = false;
  for (const auto& [value, count] : counted) {
    below += count;
    if (!median_found && index.p50 < below) {
      ranks.p50 = value;
      median_found = true;
    }
    if (index.p95 < below) {
      ranks.p95 = value;
      break;
    }
  }
  return ranks;
}

// The widest digit of the counting selection: a 32-bit value takes at most
// two passes, and a table of counts stays within the second-level cache.
constexpr int kDigitBits = 16;

// The value of one ascending rank, found digit by digit.
struct RankSearch {
  std::uint64_t rank = 0;    // the rank among the values that share `prefix`
  std::uint64_t prefix = 0;  // the digits of the value found so far

  // Narrows the search to the digit that holds the rank, given the counts
  // of each digit among the values that share the prefix.
  template <typename Count>
  void choose_digit(const Count* counts, int digit_bits) {
    std::uint64_t digit = 0;
    while (rank >= counts[digit]) rank -= counts[digit++];
    prefix = (prefix << digit_bits) | digit;
  }
};

// Radix selection of ranks without copying the values: each pass counts,
// among the values whose higher digits are those found so far (a rank's
// prefix), the next digit, and every rank of that prefix chooses the digit
// that holds it. Ranks that share a prefix share its counts; the counts of
// two prefixes are taken in one pass over the values, each into its own
// table, with one more slot for the values of neither, so that the loop has
// no unpredictable branch. The maximum tells how many digits there are.
// `Count` is wide enough for the number of values.
template <typename Count>
void select_by_counting(const DurationList& durations, std::uint32_t maximum,
                        std::span<RankSearch> searches) {
  constexpr std::size_t kPrefixesPerPass = 2;
  std::vector<Count> counts;
  std::vector<std::uint64_t> prefixes;
  int remaining = static_cast<int>(std::bit_width(maximum));
  while (remaining > 0) {
    const int digit_bits = std::min(remaining, kDigitBits);
    const int shift = remaining - digit_bits;
    const std::size_t digits = std::size_t{1} << digit_bits;
    const std::uint64_t digit_mask = digits - 1;
    prefixes.clear();
    for (const RankSearch& search : searches) prefixes.push_back(search.prefix);
    std::sort(prefixes.begin(), prefixes.end());
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    for (std::size_t first = 0; first < prefixes.size(); first += kPrefixesPerPass) {
      const std::uint64_t one = prefixes[first];
      const bool two = first + 1 < prefixes.size();
      const std::uint64_t other = two ? prefixes[first + 1] : one;
      const std::size_t elsewhere = 2 * digits;
      counts.assign(elsewhere + 1, 0);
      Count* const table = counts.data();
      durations.for_each_run([&](const std::uint32_t* next, const std::uint32_t* last) {
        for (; next != last; ++next) {
          const std::uint64_t value = *next;
          const std::uint64_t known = value >> remaining;
          const std::uint64_t digit = (value >> shift) & digit_mask;
          ++table[known == one ? digit : elsewhere];
          if (two) ++table[known == other ? digits + digit : elsewhere];
        }
      });
      durations.for_each_count([&](std::uint64_t value, std::uint32_t count) {
        const std::uint64_t known = value >> remaining;
        const std::uint64_t digit = (value >> shift) & digit_mask;
        table[known == one ? digit : elsewhere] += count;
        if (two) table[known == other ? digits + digit : elsewhere] += count;
      });
      for (RankSearch& search : searches) {
        if (search.prefix == one) {
          search.choose_digit(table, digit_bits);
        } else if (two && search.prefix == other) {
          search.choose_digit(table + digits, digit_bits);
        }
      }
    }
    remaining = shift;
  }
}

// The median and the 95th percentile by select_by_counting.
template <typename Count>
DurationRanks ranks_by_counting(const DurationList& durations, std::uint32_t maximum,
                                RankIndices index) {
  std::array<RankSearch, 2> searches{{{.rank = index.p50}, {.rank = index.p95}}};
  select_by_counting<Count>(durations, maximum, searches);
  return {.p50 = static_cast<std::uint32_t>(searches[0].prefix),
          .p95 = static_cast<std::uint32_t>(searches[1].prefix)};
}

}  // namespace

DurationRanks duration_ranks(const DurationList& durations, std::uint32_t maximum,
                             std::uint64_t radix_from) {
  const std::uint64_t size = durations.size();
  if (size == 0) return {};
  const RankIndices index{.p50 = (size - 1) * 50 / 100, .p95 = (size - 1) * 95 / 100};
  if (!durations.has_listed()) return ranks_of_counts(durations, index);
  if (size < radix_from) return ranks_by_selection(durations, index);
  return size <= UINT32_MAX ? ranks_by_counting<std::uint32_t>(durations, maximum, index)
                            : ranks_by_counting<std::uint64_t>(durations, maximum, index);
}

namespace {

// The index of a percentage in thousandths among `size` values, rounded down;
// in 128 bits, so that no count of values overflows it.
std::uint64_t percentile_index(std::uint64_t size, std::uint32_t thousandths) {
  __extension__ using Wide = unsigned __int128;
  const std::uint32_t capped = std::min<std::uint32_t>(thousandths, 100'000);
  return static_cast<std::uint64_t>(static_cast<Wide>(size - 1) * capped / 100'000);
}

}  // namespace

std::vector<std::uint32_t> durations_at_percentiles(const DurationList& durations,
                                                    std::uint32_t maximum,
                                                    std::span<const std::uint32_t> thousandths,
                                                    std::uint64_t radix_from) {
  const std::uint64_t size = durations.size();
  std::vector<std::uint32_t> found(thousandths.size(), 0);
  if (size == 0) return found;
  std::vector<std::uint64_t> indices;
  indices.reserve(thousandths.size());
  for (const std::uint32_t percentage : thousandths) {
    indices.push_back(percentile_index(size, percentage));
  }
  if (!durations.has_listed()) {
    // The distinct values sorted, their counts walked up to each rank.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counted;
    durations.for_each_count(
        [&](std::uint32_t value, std::uint32_t count) { counted.emplace_back(value, count); });
    std::sort(counted.begin(), counted.end());
    for (std::size_t which = 0; which < indices.size(); ++which) {
      std::uint64_t below = 0;
      for (const auto& [value, count] : counted) {
        below += count;
        if (indices[which] < below) {
          found[which] = value;
          break;
        }
      }
    }
    return found;
  }
  if (size < radix_from) {
    std::vector<std::uint32_t> values;
    values.reserve(size);
    durations.for_each_run([&](const std::uint32_t* first, const std::uint32_t* last) {
      values.insert(values.end(), first, last);
    });
    durations.for_each_count([&](std::uint32_t value, std::uint32_t count) {
      values.insert(values.end(), count, value);
    });
    // From the highest rank down, each selected among the values before the last.
    std::vector<std::size_t> order(indices.size());
    for (std::size_t which = 0; which < order.size(); ++which) order[which] = which;
    std::sort(order.begin(), order.end(),
              [&](std::size_t left, std::size_t right) { return indices[left] > indices[right]; });
    auto end = values.end();
    for (const std::size_t which : order) {
      const auto at = values.begin() + static_cast<std::ptrdiff_t>(indices[which]);
      std::nth_element(values.begin(), at, end);
      found[which] = *at;
      end = at + 1;
    }
    return found;
  }
  std::vector<RankSearch> searches;
  searches.reserve(indices.size());
  for (const std::uint64_t index : indices) searches.push_back({.rank = index});
  if (size <= UINT32_MAX) {
    select_by_counting<std::uint32_t>(durations, maximum, searches);
  } else {
    select_by_counting<std::uint64_t>(durations, maximum, searches);
  }
  for (std::size_t which = 0; which < searches.size(); ++which) {
    found[which] = static_cast<std::uint32_t>(searches[which].prefix);
  }
  return found;
}

DurationBuckets duration_buckets(const DurationList& durations) {
  DurationBuckets buckets{};
  durations.for_each_run([&](const std::uint32_t* first, const std::uint32_t* last) {
    for (; first != last; ++first) ++buckets[std::bit_width(*first)];
  });
  durations.for_each_count(
      [&](std::uint32_t value, std::uint32_t count) { buckets[std::bit_width(value)] += count; });
  return buckets;
}

}  // namespace quarn_profile::detail
