#include "listing.hpp"

namespace quarn_profile::detail {

namespace {

// Room reserved up front; a larger limit grows the list only as candidates come.
constexpr std::uint64_t kInitialReserve = 4096;
// The least room beyond the limit, so that a small limit does not select
// after every few offers.
constexpr std::uint64_t kLeastSlack = 256;

}  // namespace

CandidateSelection::CandidateSelection(std::uint64_t sample_limit)
    : limit_(sample_limit),
      // A limit too large to double is never reached by a real report: such a
      // buffer just keeps everything.
      capacity_(sample_limit > UINT64_MAX / 2 ? UINT64_MAX
                                              : sample_limit + std::max(sample_limit, kLeastSlack)) {
  if (limit_ > 0) kept_.reserve(static_cast<std::size_t>(std::min(capacity_, kInitialReserve)));
}

void CandidateSelection::keep_best() {
  if (limit_ == 0) {
    kept_.clear();
    return;
  }
  // The order is total, so the best `limit_` form one well-defined set.
  const auto last_kept = kept_.begin() + static_cast<std::ptrdiff_t>(limit_ - 1);
  std::nth_element(kept_.begin(), last_kept, kept_.end(), ranks_before);
  bar_ = *last_kept;
  has_bar_ = true;
  kept_.erase(last_kept + 1, kept_.end());
}

std::vector<Candidate> CandidateSelection::ranked() && {
  if (kept_.size() > limit_) keep_best();
  // The order is total, so an unstable sort gives the stable sort's result.
  std::sort(kept_.begin(), kept_.end(), ranks_before);
  return std::move(kept_);
}

SampleRecord sample_record(Candidate candidate) {
  const quarn_package::ProfileStep& step = candidate.sample->step;
  SampleRecord record{
      .physical_tile = candidate.tile,
      .offset = candidate.offset,
      .duration = candidate.duration,
      .phase = step.phase,
      .epoch = step.epoch,
      .kind = std::string(kind_name(*candidate.sample)),
      .operation = step.operation,
      .kernel = step.kernel,
  };
  record.metadata.reserve(step.metadata.size());
  for (const quarn_package::ProfileMetadata& entry : step.metadata) {
    record.metadata.push_back(MetadataEntry{.name = entry.name, .value = entry.value});
  }
  return record;
}

}  // namespace quarn_profile::detail
