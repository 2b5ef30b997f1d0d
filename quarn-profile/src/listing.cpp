#include "listing.hpp"

#include <algorithm>
#include <functional>

#include "quarn_profile/query_rules.hpp"

namespace quarn_profile::detail {

namespace {

// The first buffer's room; a larger limit grows it only as candidates come.
constexpr std::uint64_t kInitialRoom = 4096;
// ranks_before as a function object, which the sorting algorithms inline
// where they would call a function pointer.
constexpr auto kInRankOrder = [](const Candidate& left, const Candidate& right) {
  return ranks_before(left, right);
};

// The least room beyond the limit, so that a small limit does not select
// after every few offers.
constexpr std::uint64_t kLeastSlack = 256;

}  // namespace

CandidateSelection::CandidateSelection(std::uint64_t sample_limit, WorkingMemory* memory)
    : limit_(sample_limit),
      // A limit too large to double is never reached by a real report: such a
      // buffer just keeps everything.
      capacity_(sample_limit > UINT64_MAX / 2 ? UINT64_MAX
                                              : sample_limit + std::max(sample_limit, kLeastSlack)),
      memory_(memory) {}

void CandidateSelection::grow() {
  if (memory_ == nullptr) {
    own_memory_ = std::make_unique<WorkingMemory>();
    memory_ = own_memory_.get();
  }
  // The buffer doubles up to its capacity; the old one stays behind in the
  // working memory, which is released with the query.
  const std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>(capacity_, room_ == 0 ? kInitialRoom : std::uint64_t{room_} * 2));
  Candidate* buffer = memory_->allocate<Candidate>(room);
  std::copy(kept_, kept_ + size_, buffer);
  kept_ = buffer;
  room_ = room;
}

void CandidateSelection::keep_best() {
  if (limit_ == 0) {
    size_ = 0;
    return;
  }
  // The order is total, so the best `limit_` form one well-defined set. The
  // duration decides most of it: find the limit-th longest duration among
  // plain numbers, keep every candidate longer than it, and rank only those
  // of exactly that duration by the full order.
  if (scratch_room_ < size_) {
    scratch_ = memory_->allocate<std::uint32_t>(size_);
    scratch_room_ = size_;
  }
  for (std::size_t index = 0; index < size_; ++index) scratch_[index] = kept_[index].duration;
  std::uint32_t* const limit_th = scratch_ + (limit_ - 1);
  std::nth_element(scratch_, limit_th, scratch_ + size_, std::greater<>());
  const std::uint32_t cut = *limit_th;
  Candidate* const end = kept_ + size_;
  Candidate* const longer_end = std::partition(
      kept_, end, [cut](const Candidate& candidate) { return candidate.duration > cut; });
  Candidate* const equal_end = std::partition(
      longer_end, end, [cut](const Candidate& candidate) { return candidate.duration == cut; });
  Candidate* const last_kept = kept_ + (limit_ - 1);  // within [longer_end, equal_end)
  std::nth_element(longer_end, last_kept, equal_end, kInRankOrder);
  bar_ = *last_kept;
  has_bar_ = true;
  size_ = static_cast<std::size_t>(limit_);
}

std::span<const Candidate> CandidateSelection::ranked() {
  if (size_ > limit_) keep_best();
  // The order is total, so an unstable sort gives the stable sort's result.
  std::sort(kept_, kept_ + size_, kInRankOrder);
  return {kept_, size_};
}

void fill_record(SampleRecord& record, const Candidate& candidate) {
  const quarn_package::CycleSample& sample = record_sample(candidate);
  const quarn_package::ProfileStep& step = sample.step;
  record.physical_tile = candidate.physical_tile;
  record.offset = candidate.offset;
  record.duration = candidate.duration;
  record.phase = step.phase;
  record.epoch = step.epoch;
  record.kind = kind_name(sample);
  record.operation = step.operation;
  record.kernel = step.kernel;
  record.metadata.resize(step.metadata.size());
  for (std::size_t index = 0; index < step.metadata.size(); ++index) {
    record.metadata[index].name = step.metadata[index].name;
    record.metadata[index].value = step.metadata[index].value;
  }
}

void fill_record(SampleRecord& record, const Candidate& candidate,
                 const quarn_package::ProfileColumns& columns) {
  const quarn_package::TileColumns samples = columns.all_samples();
  const quarn_package::SampleRow row = samples.row(candidate.sample);
  record.physical_tile = candidate.physical_tile;
  record.offset = candidate.offset;
  record.duration = candidate.duration;
  record.phase = row.phase;
  record.epoch = row.epoch;
  record.kind = quarn_package::step_kind_name(row.kind);
  record.operation = columns.text(row.operation);
  record.kernel = columns.text(row.kernel);
  const std::span<const quarn_package::MetadataTexts> entries = columns.metadata(row.metadata);
  record.metadata.resize(entries.size());
  for (std::size_t index = 0; index < entries.size(); ++index) {
    record.metadata[index].name = columns.text(entries[index].name);
    record.metadata[index].value = columns.text(entries[index].value);
  }
}

std::vector<SampleRecord> sample_records(std::span<const Candidate> ranked,
                                         const quarn_package::ProfileColumns& columns) {
  std::vector<SampleRecord> records;
  records.reserve(ranked.size());
  advise_huge_pages(records.data(), ranked.size() * sizeof(SampleRecord));
  for (const Candidate& candidate : ranked) fill_record(records.emplace_back(), candidate, columns);
  return records;
}

std::vector<SampleRecord> sample_records(std::span<const Candidate> ranked) {
  std::vector<SampleRecord> records;
  records.reserve(ranked.size());
  advise_huge_pages(records.data(), ranked.size() * sizeof(SampleRecord));
  // Listed samples lie scattered over the whole report, so each record would
  // wait for its sample and then for the sample's metadata to come from
  // memory. Both are fetched ahead: the sample kAhead records early, its
  // metadata (found through the sample fetched by then) half as early.
  constexpr std::size_t kAhead = 64;
  const std::size_t count = ranked.size();
  for (std::size_t index = 0; index < count; ++index) {
    if (index + kAhead < count) {
      const auto* sample = reinterpret_cast<const char*>(&record_sample(ranked[index + kAhead]));
      __builtin_prefetch(sample);
      __builtin_prefetch(sample + 64);
    }
    if (index + kAhead / 2 < count) {
      const auto& metadata = record_sample(ranked[index + kAhead / 2]).step.metadata;
      if (!metadata.empty()) {
        const auto* entries = reinterpret_cast<const char*>(metadata.data());
        __builtin_prefetch(entries);
        __builtin_prefetch(entries + 64);
      }
    }
    fill_record(records.emplace_back(), ranked[index]);
  }
  return records;
}

namespace {

// Merges two ranked lists, the earlier's first on ties, into the best
// `limit`; `take_later` appends the later item to the result.
template <typename Later, typename TakeLater>
std::vector<SampleRecord> merge_ranked(std::vector<SampleRecord>&& earlier, std::span<Later> later,
                                       std::uint64_t limit, const TakeLater& take_later) {
  const std::uint64_t size = std::min<std::uint64_t>(limit, earlier.size() + later.size());
  std::vector<SampleRecord> merged;
  merged.reserve(static_cast<std::size_t>(size));
  std::size_t from_earlier = 0;
  std::size_t from_later = 0;
  while (merged.size() < size) {
    if (from_later == later.size() ||
        (from_earlier < earlier.size() &&
         !ranks_before(key_of(later[from_later]), key_of(earlier[from_earlier])))) {
      merged.push_back(std::move(earlier[from_earlier++]));
    } else {
      take_later(merged, later[from_later++]);
    }
  }
  return merged;
}

}  // namespace

std::vector<SampleRecord> merge_listing(std::vector<SampleRecord>&& earlier,
                                        std::span<const Candidate> later, std::uint64_t limit) {
  if (earlier.empty() && later.size() <= limit) return sample_records(later);
  return merge_ranked(std::move(earlier), later, limit,
                      [](std::vector<SampleRecord>& merged, const Candidate& candidate) {
                        fill_record(merged.emplace_back(), candidate);
                      });
}

std::vector<SampleRecord> merge_listing(std::vector<SampleRecord>&& earlier,
                                        std::span<const Candidate> later, std::uint64_t limit,
                                        const quarn_package::ProfileColumns& columns) {
  if (earlier.empty() && later.size() <= limit) return sample_records(later, columns);
  return merge_ranked(std::move(earlier), later, limit,
                      [&](std::vector<SampleRecord>& merged, const Candidate& candidate) {
                        fill_record(merged.emplace_back(), candidate, columns);
                      });
}

std::vector<SampleRecord> merge_listing(std::vector<SampleRecord>&& earlier,
                                        std::vector<SampleRecord>&& later, std::uint64_t limit) {
  return merge_ranked(std::move(earlier), std::span<SampleRecord>(later), limit,
                      [](std::vector<SampleRecord>& merged, SampleRecord& record) {
                        merged.push_back(std::move(record));
                      });
}

}  // namespace quarn_profile::detail
