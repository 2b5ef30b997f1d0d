// The query command's options as typed, and their conversion into a Query.
// Conversion runs in two steps: everything that can be checked without the
// profile is checked before it is loaded, so a typo never waits for a large
// file; times and wide ranges are resolved once the profile is known.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats.hpp"
#include "instant.hpp"
#include "numbers.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_cli {

// The option values exactly as given on the command line.
struct QueryArguments {
  std::vector<std::string> profiles;  // read as one profile, in this order
  std::optional<std::string> jobs;
  std::string output;
  std::string format = "table";
  std::string group_by = "kernel";
  std::string sort_by = "phase-cycles";
  std::optional<std::string> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  std::vector<std::string> tiles;
  std::vector<std::string> phases;
  std::vector<std::string> metadata;
  std::optional<std::string> at;
  std::optional<std::string> limit;
  std::optional<std::string> samples;
};

// The checked options: a query lacking only its tiles, phases and instant.
struct QueryPlan {
  quarn_profile::Query query;
  Format format = Format::Table;
  std::vector<NumberRange> tiles;
  std::vector<NumberRange> phases;
  std::optional<Instant> at;
  unsigned jobs = 1;  // threads that read and fold the profile
};

// Checks every option value and the profile arguments ("-" at most once).
// Throws UsageError naming the option, the value and, for a choice, the
// valid choices.
QueryPlan plan_query(const QueryArguments& arguments);

// Returns true when a tile or phase range is too wide to spell out, so that
// the query needs the numbers present in the whole profile before it runs.
bool needs_whole_profile(const QueryPlan& plan);

// Completes the query for a profile with the given clock rate: tile and phase
// sets, and the instant in cycles. Only for a plan that does not need the
// whole profile. Throws UsageError for a time when the clock rate is 0.
quarn_profile::Query complete_query(const QueryPlan& plan, std::uint64_t clock_hz,
                                    const std::string& source);

// Completes the query for the loaded profile: tile and phase sets, and the
// instant in cycles at the profile's clock rate. `source` names the profile
// in messages. Throws UsageError for a time when the clock rate is 0.
quarn_profile::Query complete_query(const QueryPlan& plan,
                                    const quarn_package::ProfileReport& report,
                                    const std::string& source);

}  // namespace quarn_cli
