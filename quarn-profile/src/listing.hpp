// Sample listing: the longest matching samples, ranked by duration (longest
// first), then tile, then offset, then the order in which they were visited
// (ranks_before, the one statement of that order).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query_types.hpp"
#include "working_memory.hpp"

namespace quarn_profile::detail {

// One matching sample, kept by reference while the query runs.
struct Candidate {
  std::uint32_t physical_tile = 0;  // the tile that holds the sample
  std::uint64_t offset = 0;         // offset on the tile's timeline
  std::uint32_t duration = 0;       // cycles
  // The sample, inside the borrowed profile: the address of its record, or
  // its row among the columns' samples (ProfileColumns::all_samples()).
  std::uintptr_t sample = 0;
  // Position among the matching samples in visit order. It breaks ties
  // exactly as a stable sort of all candidates would.
  std::uint64_t visit = 0;
};

// The keys of the listing order, of a candidate or of a listed record.
struct RankKey {
  std::uint32_t duration = 0;
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;
};

inline RankKey key_of(const Candidate& candidate) {
  return {candidate.duration, candidate.physical_tile, candidate.offset};
}
inline RankKey key_of(const SampleRecord& record) {
  return {record.duration, record.physical_tile, record.offset};
}

// The listing order: the longer sample first, then the lower tile, then the
// earlier offset; when all three agree, `tie()` decides.
template <typename Tie>
bool ranks_before(const RankKey& left, const RankKey& right, const Tie& tie) {
  if (left.duration != right.duration) return left.duration > right.duration;
  if (left.physical_tile != right.physical_tile) return left.physical_tile < right.physical_tile;
  if (left.offset != right.offset) return left.offset < right.offset;
  return tie();
}

// True when `left` goes strictly before `right`: a tie on every key is not.
inline bool ranks_before(const RankKey& left, const RankKey& right) {
  return ranks_before(left, right, [] { return false; });
}

// The candidate order, made total by the visit position.
inline bool ranks_before(const Candidate& left, const Candidate& right) {
  return ranks_before(key_of(left), key_of(right), [&] { return left.visit < right.visit; });
}

// Keeps the best `sample_limit` candidates offered to it, in memory
// proportional to that limit (or to the number offered, when fewer). Offers
// are appended to a buffer of up to twice the limit; when it fills, a
// selection keeps the best `sample_limit` and the worst of them becomes the
// bar that later offers must beat, which most of them fail at a glance. The
// buffer lives in the query's WorkingMemory, or in the selection's own.
class CandidateSelection {
 public:
  // Keeps the buffer in `memory`, when given, which must outlive the selection.
  explicit CandidateSelection(std::uint64_t sample_limit, WorkingMemory* memory = nullptr);

  bool wanted() const { return limit_ > 0; }

  // Returns false when no candidate of this duration can be kept any more,
  // so that the caller need not build one; most samples of a large report
  // stop here once the bar has risen.
  bool may_keep(std::uint32_t duration) const { return duration >= bar_.duration; }

  void offer(const Candidate& candidate) {
    if (has_bar_ && !ranks_before(candidate, bar_)) return;
    if (size_ == room_) grow();
    kept_[size_++] = candidate;
    if (size_ == capacity_) keep_best();
  }

  // Returns the kept candidates, best first, valid while the selection lives.
  std::span<const Candidate> ranked();

 private:
  void keep_best();
  void grow();

  std::uint64_t limit_;
  std::uint64_t capacity_;  // the buffer size at which keep_best() runs
  WorkingMemory* memory_;
  std::unique_ptr<WorkingMemory> own_memory_;  // when no memory was given
  Candidate* kept_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  std::uint32_t* scratch_ = nullptr;  // the durations of kept_, for keep_best()
  std::size_t scratch_room_ = 0;
  Candidate bar_;  // the worst candidate kept by the last keep_best(); duration 0 before
  bool has_bar_ = false;
};

// Returns the record of a candidate found in records.
inline const quarn_package::CycleSample& record_sample(const Candidate& candidate) {
  return *reinterpret_cast<const quarn_package::CycleSample*>(candidate.sample);
}

// Fills a default-constructed record in place with the candidate's sample,
// so that no record is built and then moved.
void fill_record(SampleRecord& record, const Candidate& candidate);
// The same for a candidate found in columns.
void fill_record(SampleRecord& record, const Candidate& candidate,
                 const quarn_package::ProfileColumns& columns);

// Returns the best `limit` of two ranked listings, the earlier one's from
// tiles before the later one's: on a tie of every key the earlier goes first.
// Only the later candidates that are kept are turned into records.
std::vector<SampleRecord> merge_listing(std::vector<SampleRecord>&& earlier,
                                        std::span<const Candidate> later, std::uint64_t limit);
std::vector<SampleRecord> merge_listing(std::vector<SampleRecord>&& earlier,
                                        std::span<const Candidate> later, std::uint64_t limit,
                                        const quarn_package::ProfileColumns& columns);
std::vector<SampleRecord> merge_listing(std::vector<SampleRecord>&& earlier,
                                        std::vector<SampleRecord>&& later, std::uint64_t limit);

// Returns the records of the ranked candidates, in their order: each owns
// copies of its sample's texts.
std::vector<SampleRecord> sample_records(std::span<const Candidate> ranked);
std::vector<SampleRecord> sample_records(std::span<const Candidate> ranked,
                                         const quarn_package::ProfileColumns& columns);

}  // namespace quarn_profile::detail
