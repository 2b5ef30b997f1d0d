// A query's options as typed, and their conversion into a Query, shared by
// the command and the Python package so that both accept the same values and
// word their faults alike. Conversion runs in two steps: everything that can
// be checked without the profile is checked before it is read, so a typo
// never waits for a large file; a time is turned into cycles once the
// profile's clock rate is known. Tile and phase lists go into the query as
// ranges, however wide, so that no filter needs the whole profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_cli/instant.hpp"
#include "quarn_cli/numbers.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_cli {

// The question's option values exactly as given, but for the enumerations,
// which the command's parser (or the Python package's keywords) has already
// converted through their name tables (quarn_cli/names.hpp, choices.hpp).
struct QuestionTexts {
  quarn_profile::GroupBy group_by = quarn_profile::GroupBy::Kernel;
  quarn_profile::SortBy sort_by = quarn_profile::SortBy::PhaseCycles;
  std::optional<quarn_profile::StepKind> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  std::vector<std::string> tiles;
  std::vector<std::string> phases;
  std::vector<std::string> metadata;
  std::optional<std::string> at;
  std::optional<std::string> limit;
  std::optional<std::string> samples;
};

// How messages name each option: the command's flags by default.
struct OptionNames {
  std::string_view group_by = "--group-by";
  std::string_view sort_by = "--sort-by";
  std::string_view kind = "--kind";
  std::string_view tiles = "--tile";
  std::string_view phases = "--phase";
  std::string_view at = "--at";
  std::string_view limit = "--limit";
  std::string_view samples = "--samples";
};

// The checked options: a query lacking only its instant.
struct QuestionPlan {
  quarn_profile::Query query;
  std::optional<Instant> at;
};

// Checks every option value. Throws UsageError naming the option and the value.
QuestionPlan plan_question(const QuestionTexts& texts, const OptionNames& names = {});

// Reads "NAME" or "NAME=VALUE"; the first '=' splits them, so values may hold '='.
quarn_profile::MetadataFilter parse_metadata(const std::string& text);

// Completes the query for a profile with the given clock rate: the instant in
// cycles. Throws UsageError for a time when the clock rate is 0; `source`
// names the profile in that message.
quarn_profile::Query complete_query(const QuestionPlan& plan, std::uint64_t clock_hz,
                                    const std::string& source);

}  // namespace quarn_cli
