// File: quarn_profile/query.hpp
//
// The query engine: one call, `query`, answers a question about a profile.
// It borrows the report and the query read-only for the length of the call and
// returns a result that owns every text it holds; it keeps no state between
// calls, starts no threads and has no error path. It walks every sample once,
// in place, in constant time per sample plus one hash lookup per matching one.
//
//   quarn_profile::Query question{.group_by = quarn_profile::GroupBy::Phase, .limit = 10};
//   quarn_profile::QueryReport answer = quarn_profile::query(report, question);
//   for (const auto& row : answer.groups) use(row.name, row.phase_cycles, row.phase_ms);
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"

namespace quarn_profile {

// The kind of a step as queries name it.
enum class StepKind { Exchange, Compute };

// The dimension by which matching samples are grouped; the default is Kernel.
// Metadata groups by the value of the step's first metadata entry named
// Query::group_metadata.
enum class GroupBy { Kind = 1, Kernel = 0, Operation = 2, Phase = 3, Tile = 4, Metadata = 5 };

// The order of the group rows; the default is PhaseCycles. Figures go larger
// first, Name ascending; ties go by name. Percentile orders by the percentile
// Query::sort_percentile, which must be one of Query::percentiles.
enum class SortBy {
  PhaseCycles,
  WorkCycles,
  MaximumCycles,
  Samples,
  Name,
  Tiles,
  Phases,
  PhaseMs,
  ActiveTiles,
  Mean,
  P50,
  P95,
  First,
  Last,
  Percentile,
};

// A condition on a step's metadata: an entry named `name` exists and, when
// `value` is set, that same entry carries exactly that value.
struct MetadataFilter {
  std::string name;
  std::optional<std::string> value;

  bool operator==(const MetadataFilter&) const = default;
};

// An inclusive range of numbers, so that one ending at 2^32 - 1 can be
// written; a single number is a range of one. A range whose last number is
// below its first holds no number.
struct NumberRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  bool operator==(const NumberRange&) const = default;
};

// The whole question. A default-constructed query has no filter, groups by
// kernel, orders by phase cycles, returns every group and lists no samples.
// Empty or absent filters restrict nothing; text filters compare bytes exactly.
// A tile (or phase) passes when it is in `tiles`, if that is given, and in one
// of `tile_ranges`, if any are given; ranges may overlap and come in any order.
struct Query {
  GroupBy group_by = GroupBy::Kernel;
  SortBy sort_by = SortBy::PhaseCycles;
  std::optional<StepKind> kind;                   // only steps of this kind
  std::optional<std::string> kernel;              // only steps whose kernel equals this
  std::optional<std::string> operation_contains;  // only operations containing this
  std::set<std::uint32_t> tiles;                  // only these physical tiles
  std::vector<NumberRange> tile_ranges;           // only physical tiles in one of these
  std::set<std::uint32_t> phases;                 // only these phases, any epoch
  std::vector<NumberRange> phase_ranges;          // only phases in one of these, any epoch
  std::vector<MetadataFilter> metadata;           // every filter must hold
  std::optional<std::uint64_t> at_offset;  // only samples running at this cycle of their tile
  std::optional<std::uint64_t> limit;      // at most this many group rows
  std::uint64_t sample_limit = 0;          // list this many longest samples; 0 lists none
  // A window on the tile timelines, [window_from, window_to); an absent bound
  // is 0 or the end. A sample of duration above 0 matches when it overlaps
  // the window, one of duration 0 when its offset lies in it. A window whose
  // start is not below its end holds nothing.
  std::optional<std::uint64_t> window_from;
  std::optional<std::uint64_t> window_to;
  bool clip = false;           // count only the part of each sample inside the window
  std::string group_metadata;  // the metadata name that GroupBy::Metadata groups by
  // Further percentiles of each group, in thousandths of a percent (99.9 is
  // 99900), each from 1 to 100000, in the order given.
  std::vector<std::uint32_t> percentiles;
  bool histogram = false;             // each group counts its durations in power-of-two buckets
  std::uint32_t sort_percentile = 0;  // under SortBy::Percentile: which one, in thousandths
  bool reverse = false;               // the rows' final order turned round, before the limit

  bool operator==(const Query&) const = default;
};

// A group's name, its identity, and its named dimension values.
struct GroupKey {
  std::string name;
  std::map<std::string, std::string> dimensions;

  bool operator==(const GroupKey&) const = default;
};

// One asked percentile of a group's durations.
struct PercentileCycles {
  std::uint32_t thousandths = 0;  // the percentage in thousandths: 99.9 is 99900
  std::uint32_t cycles = 0;       // lower nearest rank: index (count - 1) * p / 100, rounded down

  bool operator==(const PercentileCycles&) const = default;
};

// One non-empty power-of-two bucket of a group's durations: bucket 0 holds
// the duration 0 (lower 0), bucket k >= 1 the durations in [2^(k-1), 2^k).
struct HistogramBucket {
  std::uint32_t lower = 0;
  std::uint64_t count = 0;

  bool operator==(const HistogramBucket&) const = default;
};

// One output row: the statistics of one group of matching samples.
struct GroupSummary {
  std::string name;
  std::map<std::string, std::string> dimensions;
  std::uint64_t sample_count = 0;             // samples in the group
  std::uint64_t tile_count = 0;               // distinct physical tiles
  std::uint64_t phase_count = 0;              // distinct (phase, epoch) pairs
  std::uint64_t phase_cycles = 0;             // per (phase, epoch) the longest duration, summed
  double phase_ms = 0.0;                      // phase_cycles in milliseconds at the clock rate
  std::uint64_t work_cycles = 0;              // all durations summed
  double average_active_tiles = 0.0;          // work_cycles / phase_cycles; 0.0 when that is 0
  double mean_cycles = 0.0;                   // work_cycles / sample_count
  std::uint32_t p50_cycles = 0;               // lower nearest-rank median duration
  std::uint32_t p95_cycles = 0;               // lower nearest-rank 95th percentile duration
  std::uint32_t maximum_cycles = 0;           // longest duration
  std::uint64_t first_offset = 0;             // earliest sample start on the tile timelines
  std::uint64_t last_offset = 0;              // latest sample end on the tile timelines
  std::vector<PercentileCycles> percentiles;  // those the query asks for, in its order
  std::vector<HistogramBucket> histogram;     // non-empty buckets, ascending; when asked

  bool operator==(const GroupSummary&) const = default;
};

// A copy of one metadata entry of a listed sample.
struct MetadataEntry {
  std::string name;
  std::string value;

  bool operator==(const MetadataEntry&) const = default;
};

// One listed sample, placed on its tile's timeline; owns all its texts.
struct SampleRecord {
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;    // cycles from the tile's first sample
  std::uint32_t duration = 0;  // cycles, measured across counter wraps
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string kind;  // "exchange" or "compute"
  std::string operation;
  std::string kernel;  // as stored: empty for a step without a kernel
  std::vector<MetadataEntry> metadata;

  bool operator==(const SampleRecord&) const = default;
};

// The answer to one query.
struct QueryReport {
  std::uint64_t clock_hz = 0;                // copied from the profile
  std::uint64_t tile_count = 0;              // tiles in the profile, empty ones included
  std::uint64_t sample_count = 0;            // samples in the profile
  std::uint64_t matched_sample_count = 0;    // samples that passed every filter
  std::uint64_t profile_span_cycles = 0;     // longest tile timeline
  double profile_span_ms = 0.0;              // the same in milliseconds
  std::optional<std::uint64_t> at_offset;    // copied from the query
  std::optional<std::uint64_t> window_from;  // copied from the query
  std::optional<std::uint64_t> window_to;    // copied from the query
  std::vector<GroupSummary> groups;          // ordered by the query's sort_by, cut to its limit
  std::vector<SampleRecord> samples;         // longest first

  bool operator==(const QueryReport&) const = default;
};

// Returns the query-side kind of the sample's step.
StepKind kind_of(const quarn_package::CycleSample& sample);

// Returns "exchange" or "compute" for the sample's step: a constant text.
std::string_view kind_name(const quarn_package::CycleSample& sample);

// Returns true when the sample passes every filter of the query. `tile` is the
// physical tile that holds it; `offset` and `sample_duration` place it on the
// tile's timeline.
bool matches_query(const Query& query, std::uint32_t tile, const quarn_package::CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration);

// Returns the sample's duration in cycles, measured modulo 2^32.
std::uint32_t duration(const quarn_package::CycleSample& sample);

// Converts cycles to milliseconds at the clock rate; 0.0 when the rate is 0.
double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz);

// Returns the name and dimensions of the group the sample falls into;
// `metadata_name` is the entry that GroupBy::Metadata groups by.
GroupKey group_key(GroupBy group_by, std::uint32_t tile, const quarn_package::CycleSample& sample,
                   std::string_view metadata_name = {});

// Returns the lower nearest-rank percentile of ascending values: the element at
// index (size - 1) * percentage / 100; 0 for no values. A percentage above 100
// reads as 100.
std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage);

// Orders two group rows: the key chosen by `sort_by` (larger first, or name
// ascending for Name), then the name ascending byte by byte. Under
// Percentile the key is the row's percentile `percentile` (thousandths),
// 0 when the row lacks it.
std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right, std::uint32_t percentile = 0);

// Returns true when the sample lies in the window [from, to): one of duration
// above 0 overlaps it, one of duration 0 starts in it. An absent bound is 0
// or the end; a window whose start is not below its end holds nothing.
bool in_window(std::optional<std::uint64_t> from, std::optional<std::uint64_t> to,
               std::uint64_t offset, std::uint32_t sample_duration);

// Answers `query` about `report`. Both are only read; the result owns its data.
// Every input has an answer; the only exception is std::bad_alloc when memory
// runs out, which leaves both arguments as they were.
QueryReport query(const quarn_package::ProfileReport& report, const Query& query);

// Answers `query` about the same profile held as columns: the very report that
// query(to_records(columns), query) gives, bit for bit, with each text filter
// decided once per distinct text instead of once per sample.
QueryReport query(const quarn_package::ProfileColumns& columns, const Query& query);

}  // namespace quarn_profile
