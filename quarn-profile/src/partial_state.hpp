// The state behind a PartialQuery: the question, the totals of the tiles
// held, their groups and the samples that would be listed so far.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grouping.hpp"
#include "number_ranges.hpp"
#include "quarn_profile/query_types.hpp"
#include "sample_filter.hpp"
#include "working_memory.hpp"

namespace quarn_profile::detail {

struct PartialState {
  PartialState(const Query& question, std::uint64_t clock)
      : query(with_canonical_ranges(question)),
        clock_hz(clock),
        filter(query),
        groups(query.group_by, *memories.front(), query.group_metadata) {}

  // Not movable: the filter and the groups refer into the state itself.
  PartialState(const PartialState&) = delete;
  PartialState& operator=(const PartialState&) = delete;

  Query query;  // its ranges in their one spelling (with_canonical_ranges)
  std::uint64_t clock_hz = 0;
  SampleFilter filter;  // reads `query`
  // The groups' durations: the first memory is the state's own, later ones
  // came with merged partials, whose listed durations stay where they are.
  std::vector<std::unique_ptr<WorkingMemory>> memories = first_memory();
  GroupTable groups;
  std::uint64_t tile_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t matched_sample_count = 0;
  std::uint64_t profile_span_cycles = 0;
  std::vector<SampleRecord> listed;  // ranked, at most query.sample_limit

 private:
  static std::vector<std::unique_ptr<WorkingMemory>> first_memory() {
    std::vector<std::unique_ptr<WorkingMemory>> memory;
    memory.push_back(std::make_unique<WorkingMemory>());
    return memory;
  }
};

// Encodes the state; decodes it, throwing std::invalid_argument naming the
// fault for bytes that encode_state did not produce.
std::string encode_state(const PartialState& state);
std::unique_ptr<PartialState> decode_state(std::string_view bytes);

// Decodes the body of an encoding, after its header and without its
// checksum: for the fuzzer, which would rarely get past the checksum.
std::unique_ptr<PartialState> decode_state_body(std::string_view body);

}  // namespace quarn_profile::detail
