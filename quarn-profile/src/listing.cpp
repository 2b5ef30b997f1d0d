#include "listing.hpp"

namespace quarn_profile::detail {

namespace {

// Room reserved up front; a larger limit grows the list only as candidates come.
constexpr std::uint64_t kInitialReserve = 4096;

}  // namespace

CandidateSelection::CandidateSelection(std::uint64_t sample_limit) : limit_(sample_limit) {
  kept_.reserve(static_cast<std::size_t>(std::min(limit_, kInitialReserve)));
}

std::vector<Candidate> CandidateSelection::ranked() && {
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
