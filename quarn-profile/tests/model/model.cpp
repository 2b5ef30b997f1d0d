// The oracle: each query rule stated on its own, in the order the rules
// apply; nothing is merged, cached or reordered for speed.
#include "model.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn_model {

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_profile::GroupBy;
using quarn_profile::GroupSummary;
using quarn_profile::Query;
using quarn_profile::QueryReport;
using quarn_profile::SortBy;
using quarn_profile::StepKind;

// The subtraction is taken modulo 2^32, so a sample that runs across the wrap of the counter keeps
// its true length: start 0xFFFFFFFB and end 5 give 10.
std::uint32_t duration_of(const CycleSample& sample) {
  return static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
}

// The difference is cut to 32 bits before it is widened. Subtracting in 64 bits would turn a start
// after the wrap into a huge offset.
std::uint64_t offset_of(const CycleSample& sample, std::uint32_t base) {
  return std::uint64_t{static_cast<std::uint32_t>(sample.start_cycle - base)};
}

// An unknown clock of 0 gives 0.0 instead of an infinity or NaN. The multiplication comes first,
// and that order matters because first_difference compares doubles bit by bit. At 1,000,000,000
// Hz, 1,500,000 cycles are 1.5 ms.
double to_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return 0.0;
  const double product = static_cast<double>(cycles) * 1000.0;
  return product / static_cast<double>(clock_hz);
}

// Whatever is not Exchange counts as Compute, so the filter, the group names and the records all
// agree on two kinds.
StepKind kind_of_sample(const CycleSample& sample) {
  return sample.step.kind == quarn_package::ProfileStepKind::Exchange ? StepKind::Exchange
                                                                      : StepKind::Compute;
}

std::string kind_text(const CycleSample& sample) {
  return kind_of_sample(sample) == StepKind::Exchange ? "exchange" : "compute";
}

// What one group gathers while model_query walks the samples; summary_of turns it into a row once
// all of them are in.
struct Accumulator {
  std::map<std::string, std::string> dimensions;
  // Kept in the order of arrival and after any clipping; the percentiles need a sorted copy.
  std::vector<std::uint32_t> durations;
  std::set<std::uint32_t> tiles;
  // Maps a (phase, epoch) pair to the longest sample seen in it on any tile. The sum of these
  // values becomes phase_cycles.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> phases;
  std::uint64_t work_cycles = 0;
  // Zero is not a usable start for a minimum, so model_query sets this from the first sample when
  // it creates the group.
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
};

// A matched sample waiting to be listed. Its offset and duration may be clipped, and the pointer
// leads into the caller's report, which must stay alive while candidates are in use.
struct Candidate {
  std::uint32_t tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  const CycleSample* sample = nullptr;
};

// Returns the group's name and its dimensions. The name alone is the key in model_query, so
// samples that yield the same name share a group, and the dimensions of the first one are kept.
std::pair<std::string, std::map<std::string, std::string>> key_of(GroupBy group_by,
                                                                  const std::string& metadata_name,
                                                                  std::uint32_t tile,
                                                                  const CycleSample& sample) {
  std::map<std::string, std::string> dimensions;
  switch (group_by) {
    case GroupBy::Kind:
      return {kind_text(sample), dimensions};
    case GroupBy::Kernel:
      return {sample.step.kernel.empty() ? "(no kernel)" : sample.step.kernel, dimensions};
    case GroupBy::Operation:
      return {sample.step.operation, dimensions};
    case GroupBy::Phase:
      dimensions["phase"] = std::to_string(sample.step.phase);
      dimensions["epoch"] = std::to_string(sample.step.epoch);
      // Both numbers go into the name, as in "phase 3/1", so equal phases of different epochs stay
      // apart.
      return {
          "phase " + std::to_string(sample.step.phase) + "/" + std::to_string(sample.step.epoch),
          dimensions};
    case GroupBy::Tile:
      dimensions["physicalTile"] = std::to_string(tile);
      return {"tile " + std::to_string(tile), dimensions};
    case GroupBy::Metadata:
      // The first entry with the name decides; a later entry of the same name is ignored for
      // grouping.
      for (const quarn_package::ProfileMetadata& entry : sample.step.metadata) {
        if (entry.name == metadata_name) {
          dimensions[metadata_name] = entry.value;
          return {entry.value, dimensions};
        }
      }
      // Samples without the entry share one group, and its dimensions stay empty since there is no
      // value to give.
      return {"(no " + metadata_name + ")", dimensions};
  }
  // Reached only for a value outside the cases above, as each of them returns.
  return {};
}

// Needs ascending input and picks an existing sample, rounding the index down with no
// interpolation. For 10 samples, the 95th percentile is index 9 * 95 / 100 = 8, the second
// largest; 100 would give the last.
std::uint32_t percentile_of(const std::vector<std::uint32_t>& sorted, std::uint64_t percentage) {
  if (sorted.empty()) return 0;
  const std::uint64_t index = ((sorted.size() - 1) * percentage) / 100;
  return sorted[index];
}

// Expects at least one duration when percentiles are asked for. model_query ensures this by
// creating a group only for a sample it adds at once.
GroupSummary summary_of(const std::string& name, Accumulator accumulator, std::uint64_t clock_hz,
                        const Query& query) {
  std::vector<std::uint32_t> durations = accumulator.durations;
  // Everything read by position below, from the percentiles to the maximum at the back, depends on
  // this sort.
  std::sort(durations.begin(), durations.end());
  std::uint64_t phase_cycles = 0;
  for (const auto& entry : accumulator.phases) phase_cycles += std::uint64_t{entry.second};
  const double mean = durations.empty() ? 0.0
                                        : static_cast<double>(accumulator.work_cycles) /
                                              static_cast<double>(durations.size());
  GroupSummary row;
  row.name = name;
  row.dimensions = accumulator.dimensions;
  row.sample_count = durations.size();
  row.tile_count = accumulator.tiles.size();
  row.phase_count = accumulator.phases.size();
  row.phase_cycles = phase_cycles;
  row.phase_ms = to_ms(phase_cycles, clock_hz);
  row.work_cycles = accumulator.work_cycles;
  // The sum of work over the sum of the longest samples: four tiles busy for 10 cycles in one
  // phase give 40 / 10 = 4. A group of zero-length samples has no phase cycles and gets 0.0 rather
  // than 0 / 0.
  row.average_active_tiles = phase_cycles == 0 ? 0.0
                                               : static_cast<double>(accumulator.work_cycles) /
                                                     static_cast<double>(phase_cycles);
  row.mean_cycles = mean;
  row.p50_cycles = percentile_of(durations, 50);
  row.p95_cycles = percentile_of(durations, 95);
  row.maximum_cycles = durations.empty() ? 0 : durations.back();
  row.first_offset = accumulator.first_offset;
  row.last_offset = accumulator.last_offset;
  // One entry per asked percentile, in the order of the query, as the invariants demand.
  for (const std::uint32_t thousandths : query.percentiles) {
    // index = (count - 1) x p / 100 with p in thousandths of a percent.
    const std::uint64_t index =
        static_cast<std::uint64_t>((durations.size() - 1) * std::uint64_t{thousandths} / 100'000);
    // Ten samples at 99900 thousandths give 9 * 99900 / 100000 = 8, rounded down. The index stays
    // inside the list as long as thousandths is at most 100000.
    row.percentiles.push_back({thousandths, durations[index]});
  }
  if (query.histogram) {
    // Bucket k >= 1 holds [2^(k-1), 2^k): found by doubling the bound.
    std::map<std::uint32_t, std::uint64_t> buckets;
    for (const std::uint32_t value : durations) {
      // A 64-bit bound keeps the doubling from overflowing for durations of 2^31 and more. A
      // duration of 13 steps through 1, 2, 4 and 8 and stops, as 16 is too large; a duration of 0
      // has the bucket 0 to itself.
      std::uint64_t lower = 0;
      if (value > 0) {
        lower = 1;
        while (lower * 2 <= value) lower *= 2;
      }
      // A missing bucket starts from 0, so only buckets that hold a sample appear in the row.
      ++buckets[static_cast<std::uint32_t>(lower)];
    }
    // The map yields the buckets in ascending order of their lower bound.
    for (const auto& [lower, count] : buckets) row.histogram.push_back({lower, count});
  }
  return row;
}

// Gives 0 if the row has no such percentile. When that holds for all rows they tie, and the name
// decides their order.
std::uint64_t asked_percentile(const GroupSummary& row, std::uint32_t thousandths) {
  for (const auto& entry : row.percentiles) {
    if (entry.thousandths == thousandths) return entry.cycles;
  }
  return 0;
}

// Less: `left` goes first, before the order is turned round.
bool group_goes_first(SortBy sort_by, std::uint32_t percentile, const GroupSummary& left,
                      const GroupSummary& right) {
  // Ratios have a comparison of their own so that 64-bit counts are not pushed through double,
  // where 2^53 and 2^53 + 1 would look equal.
  auto larger_real = [](double a, double b) -> int {
    if (a > b) return -1;
    if (a < b) return 1;
    return 0;
  };
  auto larger_first = [&](std::uint64_t a, std::uint64_t b) -> int {
    if (a > b) return -1;
    if (a < b) return 1;
    return 0;
  };
  // Negative puts left first, positive puts right first, and 0 leaves the decision to the names.
  int primary = 0;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      primary = larger_first(left.phase_cycles, right.phase_cycles);
      break;
    case SortBy::WorkCycles:
      primary = larger_first(left.work_cycles, right.work_cycles);
      break;
    case SortBy::MaximumCycles:
      primary = larger_first(left.maximum_cycles, right.maximum_cycles);
      break;
    case SortBy::Samples:
      primary = larger_first(left.sample_count, right.sample_count);
      break;
    // Sorting by name needs no primary key: 0 leads straight to the comparison of names below.
    case SortBy::Name:
      break;
    case SortBy::Tiles:
      primary = larger_first(left.tile_count, right.tile_count);
      break;
    case SortBy::Phases:
      primary = larger_first(left.phase_count, right.phase_count);
      break;
    case SortBy::PhaseMs:
      primary = larger_real(left.phase_ms, right.phase_ms);
      break;
    case SortBy::ActiveTiles:
      primary = larger_real(left.average_active_tiles, right.average_active_tiles);
      break;
    case SortBy::Mean:
      primary = larger_real(left.mean_cycles, right.mean_cycles);
      break;
    case SortBy::P50:
      primary = larger_first(left.p50_cycles, right.p50_cycles);
      break;
    case SortBy::P95:
      primary = larger_first(left.p95_cycles, right.p95_cycles);
      break;
    // Offsets follow the same rule as counts, so the group that starts latest comes first unless
    // the query reverses the order.
    case SortBy::First:
      primary = larger_first(left.first_offset, right.first_offset);
      break;
    case SortBy::Last:
      primary = larger_first(left.last_offset, right.last_offset);
      break;
    case SortBy::Percentile:
      primary =
          larger_first(asked_percentile(left, percentile), asked_percentile(right, percentile));
      break;
  }
  if (primary != 0) return primary < 0;
  // Byte by byte as unsigned values, a proper prefix first.
  const std::size_t common = std::min(left.name.size(), right.name.size());
  // Plain char may be signed, and then bytes from 0x80 up would sort before the ASCII letters; the
  // cast rules that out.
  for (std::size_t i = 0; i < common; ++i) {
    const auto a = static_cast<unsigned char>(left.name[i]);
    const auto b = static_cast<unsigned char>(right.name[i]);
    if (a != b) return a < b;
  }
  // "ab" goes before "abc". Equal names give false, as a strict ordering requires, but rows from
  // model_query have distinct names, so their order is fully determined.
  return left.name.size() < right.name.size();
}

// Longest first, then the lowest tile, then the earliest offset. Candidates equal in all three
// compare as neither first, and the stable sort leaves them in the order they were collected.
bool candidate_goes_first(const Candidate& left, const Candidate& right) {
  if (left.duration != right.duration) return left.duration > right.duration;
  if (left.tile != right.tile) return left.tile < right.tile;
  return left.offset < right.offset;
}

// Offset and duration come from the candidate, since they may be clipped; the descriptive fields
// come from the original sample.
quarn_profile::SampleRecord record_of(const Candidate& candidate) {
  const quarn_package::ProfileStep& step = candidate.sample->step;
  quarn_profile::SampleRecord record;
  record.physical_tile = candidate.tile;
  record.offset = candidate.offset;
  record.duration = candidate.duration;
  record.phase = step.phase;
  record.epoch = step.epoch;
  record.kind = kind_text(*candidate.sample);
  record.operation = step.operation;
  record.kernel = step.kernel;
  for (const auto& entry : step.metadata) record.metadata.push_back({entry.name, entry.value});
  return record;
}

// True when some range holds the number, each range read as its two bounds.
bool in_a_range(const std::vector<quarn_profile::NumberRange>& ranges, std::uint32_t number) {
  for (const quarn_profile::NumberRange& range : ranges) {
    // Both bounds belong to the range, and a range whose first exceeds its last holds nothing.
    if (range.first <= number && number <= range.last) return true;
  }
  return false;
}

}  // namespace

// A sample has to pass all the filters that are set; an unset option or an empty set restricts
// nothing. The offset and duration are expected unclipped, as model_query passes them.
bool model_matches(const Query& query, std::uint32_t tile, const CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) {
  const quarn_package::ProfileStep& step = sample.step;
  if (query.kind.has_value() && *query.kind != kind_of_sample(sample)) return false;
  if (query.kernel.has_value() && !(step.kernel == *query.kernel)) return false;
  if (query.operation_contains.has_value()) {
    const std::string& needle = *query.operation_contains;
    bool contained = false;
    // The sum on the left avoids subtracting sizes, which would wrap for a needle longer than the
    // operation. The search is case-sensitive, and an empty needle is found at position 0.
    for (std::size_t at = 0; at + needle.size() <= step.operation.size(); ++at) {
      if (step.operation.compare(at, needle.size(), needle) == 0) {
        contained = true;
        break;
      }
    }
    if (!contained) return false;
  }
  // Single tiles and tile ranges are separate filters: when both are given, a tile must satisfy
  // both, not just one. Phases work the same way.
  if (!query.tiles.empty() && query.tiles.count(tile) == 0) return false;
  if (!query.tile_ranges.empty() && !in_a_range(query.tile_ranges, tile)) return false;
  if (!query.phases.empty() && query.phases.count(step.phase) == 0) return false;
  if (!query.phase_ranges.empty() && !in_a_range(query.phase_ranges, step.phase)) return false;
  if (query.at_offset.has_value()) {
    const std::uint64_t at = *query.at_offset;
    const std::uint64_t widened = sample_duration;
    // The end stops at UINT64_MAX instead of wrapping to a small number.
    const std::uint64_t end = offset > UINT64_MAX - widened ? UINT64_MAX : offset + widened;
    // A sample runs from its offset up to but not including its end. Offset 10 with 5 cycles holds
    // the instants 10 to 14, and a zero-length sample holds none.
    if (at < offset || at >= end) return false;
  }
  if (query.window_from.has_value() || query.window_to.has_value()) {
    const std::uint64_t from = query.window_from.value_or(0);
    const std::uint64_t widened = sample_duration;
    const std::uint64_t end = offset > UINT64_MAX - widened ? UINT64_MAX : offset + widened;
    // The upper bound is exclusive, so a sample that starts exactly there is outside.
    if (query.window_to.has_value() && offset >= *query.window_to) return false;
    // Without this test the window [50, 50) would still accept a sample over [40, 60), as that
    // passes the other comparisons.
    if (query.window_to.has_value() && from >= *query.window_to) return false;  // empty
    // A zero-length sample exactly at the lower bound is inside. The rule for longer samples would
    // drop it, because its end equals the bound.
    if (sample_duration == 0 && offset < from) return false;
    if (sample_duration > 0 && end <= from) return false;
  }
  // Each filter needs an entry of its own name, and one without a value asks only that the name is
  // present. Unlike key_of, this looks past the first entry of a name, so a later duplicate can
  // satisfy the filter.
  for (const quarn_profile::MetadataFilter& filter : query.metadata) {
    bool satisfied = false;
    for (const quarn_package::ProfileMetadata& entry : step.metadata) {
      if (entry.name == filter.name &&
          (!filter.value.has_value() || entry.value == *filter.value)) {
        satisfied = true;
        break;
      }
    }
    if (!satisfied) return false;
  }
  return true;
}

// Matching, clipping, grouping, sorting and cutting happen in that order, and each step relies on
// the one before it. The report is only read.
QueryReport model_query(const ProfileReport& report, const Query& query) {
  // Pass 1: the sample count.
  std::uint64_t sample_count = 0;
  for (const auto& tile : report.tiles) sample_count += tile.samples.size();

  // Pass 2: the profile span, each tile measured from its own first sample.
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t base = tile.samples.front().start_cycle;
    std::uint64_t tile_end = 0;
    for (const auto& sample : tile.samples) {
      // The maximum is taken over all samples because the last one need not end last: [0, 100)
      // followed by [20, 30) still ends at 100.
      tile_end = std::max(tile_end, offset_of(sample, base) + duration_of(sample));
    }
    // Tiles run side by side, so the span is that of the longest tile and not a sum.
    span = std::max(span, tile_end);
  }

  // Pass 3: match, group and collect candidates.
  std::map<std::string, Accumulator> groups;
  std::vector<Candidate> candidates;
  std::uint64_t matched = 0;
  for (const auto& tile : report.tiles) {
    const std::uint32_t base = tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
    for (const auto& sample : tile.samples) {
      std::uint64_t offset = offset_of(sample, base);
      std::uint32_t sample_duration = duration_of(sample);
      // The filters see the whole sample. Clipping before this point could make a sample miss
      // at_offset although it runs at that instant.
      if (!model_matches(query, tile.physical_tile, sample, offset, sample_duration)) continue;
      ++matched;
      const bool windowed = query.window_from.has_value() || query.window_to.has_value();
      // Only samples with a length are cut; a zero-length one that matched already lies in the
      // window.
      if (query.clip && windowed && sample_duration > 0) {
        // Only the part inside the window counts.
        const std::uint64_t end = offset + sample_duration;
        // The match guarantees an overlap, so the clipped end lies after the clipped start and the
        // difference below cannot wrap. Window [100, 200) and a sample over [50, 150) leave [100,
        // 150), 50 cycles.
        const std::uint64_t clipped_start = std::max(offset, query.window_from.value_or(0));
        const std::uint64_t clipped_end =
            query.window_to.has_value() ? std::min(end, *query.window_to) : end;
        // Overwritten only now, since both bounds were computed from the original offset. Grouping
        // and listing from here on use the clipped values.
        offset = clipped_start;
        sample_duration = static_cast<std::uint32_t>(clipped_end - clipped_start);
      }
      auto [name, dimensions] =
          key_of(query.group_by, query.group_metadata, tile.physical_tile, sample);
      auto found = groups.find(name);
      if (found == groups.end()) {
        Accumulator created;
        created.dimensions = dimensions;
        // Seeds the minimum taken below; left at 0 it would stay 0 whatever the samples say.
        created.first_offset = offset;
        found = groups.emplace(name, created).first;
      }
      Accumulator& group = found->second;
      group.durations.push_back(sample_duration);
      group.tiles.insert(tile.physical_tile);
      const std::pair<std::uint32_t, std::uint32_t> pair{sample.step.phase, sample.step.epoch};
      // Keeps the longest sample of the pair. Tiles with 10, 7 and 4 cycles in the same phase and
      // epoch contribute 10 to phase_cycles but 21 to work_cycles.
      if (group.phases.count(pair) != 0) {
        group.phases[pair] = std::max(group.phases[pair], sample_duration);
      } else {
        group.phases[pair] = sample_duration;
      }
      group.work_cycles += std::uint64_t{sample_duration};
      group.first_offset = std::min(group.first_offset, offset);
      // This is where the latest sample ends, not where it starts.
      group.last_offset = std::max(group.last_offset, offset + std::uint64_t{sample_duration});
      if (query.sample_limit > 0) {
        // The loop variable is a reference into the report, so its address stays valid after the
        // loop.
        candidates.push_back({tile.physical_tile, offset, sample_duration, &sample});
      }
    }
  }

  std::vector<GroupSummary> summaries;
  // Rows are built after the walk is complete, as percentiles and ratios need all samples of the
  // group.
  for (const auto& [name, accumulator] : groups) {
    summaries.push_back(summary_of(name, accumulator, report.clock_hz, query));
  }
  std::stable_sort(summaries.begin(), summaries.end(),
                   [&](const GroupSummary& left, const GroupSummary& right) {
                     return group_goes_first(query.sort_by, query.sort_percentile, left, right);
                   });
  // Reversing the finished order also turns the ties by name round. It must come before the cut:
  // with a limit of 3, a reversed query keeps the three rows that would otherwise be last.
  if (query.reverse) std::reverse(summaries.begin(), summaries.end());
  // The check makes sure that resize can only shrink the list and never adds blank rows.
  if (query.limit.has_value() && *query.limit < summaries.size()) {
    summaries.resize(static_cast<std::size_t>(*query.limit));
  }

  // All candidates are sorted before the listing is cut, so it shows the longest samples and not
  // the first ones found.
  std::stable_sort(candidates.begin(), candidates.end(), candidate_goes_first);
  std::vector<quarn_profile::SampleRecord> listed;
  for (const Candidate& candidate : candidates) {
    if (listed.size() >= query.sample_limit) break;
    listed.push_back(record_of(candidate));
  }

  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.sample_count = sample_count;
  // Counts all matches, whatever the row limit and the sample limit leave in the lists.
  result.matched_sample_count = matched;
  result.profile_span_cycles = span;
  // Uses the same conversion as phase_ms, so a clock of 0 gives 0.0 here too.
  result.profile_span_ms = to_ms(span, report.clock_hz);
  result.at_offset = query.at_offset;
  result.window_from = query.window_from;
  result.window_to = query.window_to;
  result.groups = summaries;
  result.samples = listed;
  return result;
}

}  // namespace quarn_model
