// Sample listing: the longest matching samples, ranked by duration (longest
// first), then tile, then offset, then the order in which they were visited.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_profile::detail {

// One matching sample, kept by reference while the query runs.
struct Candidate {
  std::uint32_t tile = 0;      // physical tile that holds the sample
  std::uint64_t offset = 0;    // offset on the tile's timeline
  std::uint32_t duration = 0;  // cycles
  const quarn_package::CycleSample* sample = nullptr;  // inside the borrowed report
  // Position among the matching samples in visit order. It breaks ties
  // exactly as a stable sort of all candidates would.
  std::uint64_t visit = 0;
};

// The candidate order, made total by the visit position.
inline bool ranks_before(const Candidate& left, const Candidate& right) {
  if (left.duration != right.duration) return left.duration > right.duration;
  if (left.tile != right.tile) return left.tile < right.tile;
  if (left.offset != right.offset) return left.offset < right.offset;
  return left.visit < right.visit;
}

// Keeps the best `sample_limit` candidates offered to it, in memory
// proportional to that limit (or to the number offered, when fewer). Offers
// are appended to a buffer of up to twice the limit; when it fills, a
// selection keeps the best `sample_limit` and the worst of them becomes the
// bar that later offers must beat, which most of them fail at a glance.
class CandidateSelection {
 public:
  explicit CandidateSelection(std::uint64_t sample_limit);

  bool wanted() const { return limit_ > 0; }

  void offer(const Candidate& candidate) {
    if (has_bar_ && !ranks_before(candidate, bar_)) return;
    kept_.push_back(candidate);
    if (kept_.size() == capacity_) keep_best();
  }

  // The kept candidates, best first.
  std::vector<Candidate> ranked() &&;

 private:
  void keep_best();

  std::uint64_t limit_;
  std::uint64_t capacity_;  // the buffer size at which keep_best() runs
  std::vector<Candidate> kept_;
  Candidate bar_;  // the worst candidate kept by the last keep_best()
  bool has_bar_ = false;
};

// Turns a listed candidate into a record that owns copies of its texts.
SampleRecord sample_record(Candidate candidate);

}  // namespace quarn_profile::detail
