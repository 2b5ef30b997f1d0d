// File: quarn_profile/query_types.hpp
//
// The engine's records: the question (Query and its enumerations) and the
// answer (QueryReport, its GroupSummary rows and SampleRecord listing). Plain
// aggregates, built field by field; query.hpp includes this header, and the
// engine's stages read it without the driver.
//
//   quarn_profile::Query question{.group_by = quarn_profile::GroupBy::Phase, .limit = 10};
//   question.kind = quarn_profile::StepKind::Compute;
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quarn_profile {

// The kind of a step as queries name it; its words and numbers are those of
// quarn_package::ProfileStepKind (quarn_package/step_kind.hpp).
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
  std::string kind;  // the kind's word (quarn_package::step_kind_name)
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

}  // namespace quarn_profile
