// first_broken_invariant: properties that every engine result must have,
// checked without a second implementation. The fuzzers rely on them when the
// oracle is not enough of a guide to say which part of a result went wrong.
#include <cmath>
#include <string>

#include "model.hpp"

namespace quarn_model {

namespace {

// Builds the prefix of a message: list "groups" and index 2 give "groups[2]: ".
std::string at(const char* list, std::size_t index) {
  return std::string(list) + "[" + std::to_string(index) + "]: ";
}

// Rebuilds the parts of a sample that the filters read from its listed record.
quarn_package::CycleSample sample_of(const quarn_profile::SampleRecord& record) {
  // The cycle fields are not filled in, because a record holds only an offset and a duration. The
  // caller hands those two to matches_query as separate arguments.
  quarn_package::CycleSample sample;
  sample.step.phase = record.phase;
  sample.step.epoch = record.epoch;
  sample.step.operation = record.operation;
  // Any text other than "compute" becomes Exchange here, so the caller has to check the text of
  // the kind itself as well.
  sample.step.kind = record.kind == "compute" ? quarn_package::ProfileStepKind::Compute
                                              : quarn_package::ProfileStepKind::Exchange;
  sample.step.kernel = record.kernel;
  for (const auto& entry : record.metadata)
    sample.step.metadata.push_back({entry.name, entry.value});
  return sample;
}

// Returns an empty string when the row holds up. It looks at one row alone; order between rows and
// sums over them are left to first_broken_invariant.
std::string broken_group(const quarn_profile::GroupSummary& row, std::size_t index) {
  if (row.sample_count == 0) return at("groups", index) + "a group without samples";
  // A tile is counted only if it gave the group a sample, so there are at least one and at most as
  // many tiles as samples. The same reasoning bounds phase_count below.
  if (row.tile_count == 0 || row.tile_count > row.sample_count) {
    return at("groups", index) + "tile_count outside [1, sample_count]";
  }
  if (row.phase_count == 0 || row.phase_count > row.sample_count) {
    return at("groups", index) + "phase_count outside [1, sample_count]";
  }
  if (row.first_offset > row.last_offset) return at("groups", index) + "first_offset > last_offset";
  if (row.p50_cycles > row.p95_cycles || row.p95_cycles > row.maximum_cycles) {
    return at("groups", index) + "p50 <= p95 <= maximum does not hold";
  }
  // phase_cycles adds only the longest sample of each phase, work_cycles adds them all. Samples of
  // 5 and 3 cycles in one phase give 5 against 8.
  if (row.phase_cycles > row.work_cycles) return at("groups", index) + "phase_cycles > work_cycles";
  // Three samples of at most 10 cycles cannot add up to more than 30. The maximum is widened first
  // so that the product is formed in 64 bits.
  if (row.work_cycles > row.sample_count * std::uint64_t{row.maximum_cycles}) {
    return at("groups", index) + "work_cycles above sample_count * maximum_cycles";
  }
  // This has to come before the sign test: a NaN compares false with 0.0 and would slip through
  // there.
  if (!std::isfinite(row.average_active_tiles) || !std::isfinite(row.mean_cycles) ||
      !std::isfinite(row.phase_ms)) {
    return at("groups", index) + "a ratio is not finite";
  }
  if (row.average_active_tiles < 0.0 || row.mean_cycles < 0.0) {
    return at("groups", index) + "a ratio is negative";
  }
  return "";
}

}  // namespace

// Returns the first broken property as text, or an empty string. Totals are checked first, then
// the group rows, then the sample listing.
std::string first_broken_invariant(const quarn_package::ProfileReport& report,
                                   const quarn_profile::Query& query,
                                   const quarn_profile::QueryReport& result) {
  if (result.tile_count != report.tiles.size()) return "tile_count is not the number of tiles";
  if (result.matched_sample_count > result.sample_count)
    return "matched_sample_count > sample_count";
  if (result.at_offset != query.at_offset) return "at_offset not copied from the query";
  if (result.clock_hz != report.clock_hz) return "clock_hz not copied from the report";

  // The matched samples and their total duration, by the engine's own test.
  std::uint64_t matched = 0;
  std::uint64_t matched_cycles = 0;
  for (const auto& tile : report.tiles) {
    // Offsets count from the first sample of the same tile. The 0 for an empty tile is never used,
    // as the inner loop does not run.
    const std::uint32_t base = tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
    for (const auto& sample : tile.samples) {
      // The cast keeps the difference modulo 2^32, so a cycle counter that wraps is handled: base
      // 0xFFFFFFF0 and start 0x10 give 32.
      const std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - base);
      const std::uint32_t cycles = quarn_profile::duration(sample);
      // The test sees the whole duration even when the query clips, since clipping changes what a
      // sample counts for and not whether it matches.
      if (!quarn_profile::matches_query(query, tile.physical_tile, sample, offset, cycles))
        continue;
      ++matched;
      matched_cycles += cycles;
    }
  }
  if (matched != result.matched_sample_count)
    return "matched_sample_count disagrees with matches_query";

  if (query.limit && result.groups.size() > *query.limit) return "more group rows than the limit";
  std::uint64_t grouped = 0;
  std::uint64_t grouped_cycles = 0;
  for (std::size_t i = 0; i < result.groups.size(); ++i) {
    const quarn_profile::GroupSummary& row = result.groups[i];
    // A row must be sound by itself before it is compared with its neighbour or added to the sums.
    if (std::string broken = broken_group(row, i); !broken.empty()) return broken;
    if (i > 0) {
      // A negative order means the earlier row goes first, and reverse expects the opposite sign.
      // Zero is refused both ways, so no two neighbouring rows may tie.
      const auto order = quarn_profile::compare_groups(query.sort_by, result.groups[i - 1], row,
                                                       query.sort_percentile);
      if (query.reverse ? order <= 0 : order >= 0)
        return at("groups", i) + "not strictly after the row before it";
    }
    if (row.percentiles.size() != query.percentiles.size())
      return at("groups", i) + "not one percentile per asked one";
    for (const quarn_profile::PercentileCycles& entry : row.percentiles) {
      if (entry.cycles > row.maximum_cycles) return at("groups", i) + "a percentile above maximum";
    }
    // Each sample falls in one bucket, so for four samples the counts might be 1, 2 and 1. The sum
    // is compared only if the query asked for a histogram.
    std::uint64_t bucketed = 0;
    for (const quarn_profile::HistogramBucket& bucket : row.histogram) bucketed += bucket.count;
    if (query.histogram && bucketed != row.sample_count)
      return at("groups", i) + "the histogram does not hold every sample";
    grouped += row.sample_count;
    grouped_cycles += row.work_cycles;
  }
  // A clipped sample counts less than its whole duration.
  const bool clipped = query.clip && (query.window_from || query.window_to);
  // A limit may have cut rows off, so the sums must agree only without one.
  if (!query.limit) {
    if (grouped != result.matched_sample_count)
      return "group sample_counts do not add up to the matched count";
    // Clipping can shorten samples but not lengthen them, so the group sum may then fall below the
    // full durations but not exceed them.
    if (clipped ? grouped_cycles > matched_cycles : grouped_cycles != matched_cycles)
      return "group work_cycles do not add up to the matched durations";
  }

  // With a sample_limit of 5 and 3 matches the listing has 3 records; with a limit of 0 it is
  // empty.
  const std::uint64_t listed_at_most = std::min(query.sample_limit, result.matched_sample_count);
  if (result.samples.size() != listed_at_most)
    return "listing is not min(sample_limit, matched) long";
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    const quarn_profile::SampleRecord& record = result.samples[i];
    // A clipped sample still lies in the window, but may no longer run at the instant.
    quarn_profile::Query listed_test = query;
    // Take the window [100, 200), the instant 220 and a sample over [50, 250): it matches, yet its
    // clipped record covers [100, 200) and no longer holds 220.
    if (clipped) listed_test.at_offset.reset();
    if (!quarn_profile::matches_query(listed_test, record.physical_tile, sample_of(record),
                                      record.offset, record.duration)) {
      return at("samples", i) + "a listed sample fails matches_query";
    }
    if (record.kind != "compute" && record.kind != "exchange")
      return at("samples", i) + "unknown kind";
    if (i == 0) continue;
    const quarn_profile::SampleRecord& before = result.samples[i - 1];
    // Longer samples come first, then lower tiles, then earlier offsets. The last step uses <=
    // because records equal in all three may stand in either order.
    const bool ranked = before.duration != record.duration ? before.duration > record.duration
                        : before.physical_tile != record.physical_tile
                            ? before.physical_tile < record.physical_tile
                            : before.offset <= record.offset;
    if (!ranked) return at("samples", i) + "out of candidate order";
  }
  if (!std::isfinite(result.profile_span_ms)) return "profile_span_ms is not finite";
  return "";
}

}  // namespace quarn_model
