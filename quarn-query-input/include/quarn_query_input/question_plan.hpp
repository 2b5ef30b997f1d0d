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

#include "quarn_profile/query.hpp"
#include "quarn_query_input/instant.hpp"
#include "quarn_query_input/numbers.hpp"

namespace quarn_query_input {

// The question's option values exactly as given, but for the kind, which
// the command's parser (or the Python package's keywords) has already
// converted through its name table (quarn_answers/names.hpp, choices.hpp). The
// grouping and the order are words checked here, since they carry a name
// (meta:NAME) or an asked percentile (p99.9).
struct QuestionTexts {
  std::string group_by = "kernel";
  std::string sort_by = "phase-cycles";
  std::optional<quarn_profile::StepKind> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  std::vector<std::string> tiles;
  std::vector<std::string> phases;
  std::vector<std::string> metadata;
  std::optional<std::string> at;
  std::optional<std::string> limit;
  std::optional<std::string> samples;
  std::optional<std::string> from;         // the window's start, an instant as --at
  std::optional<std::string> to;           // the window's end
  bool clip = false;                       // needs a window
  std::optional<std::string> percentiles;  // "50,90,99,99.9"
  bool histogram = false;
  bool reverse = false;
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
  std::string_view from = "--from";
  std::string_view to = "--to";
  std::string_view clip = "--clip";
  std::string_view percentiles = "--percentiles";
};

// The checked options: a query lacking only its instant.
struct QuestionPlan {
  quarn_profile::Query query;
  std::optional<Instant> at;
  std::optional<Instant> from;
  std::optional<Instant> to;
  OptionNames names;  // for the messages of complete_query
};

// Reads a --group-by word: one of the table's, or meta:NAME with NAME not empty.
void parse_group_by(std::string_view option, std::string_view text, quarn_profile::Query& query);

// Reads a list of percentages such as "50,90,99.9" into thousandths: each
// above 0 and at most 100, with at most 3 decimals, at most 8 of them.
std::vector<std::uint32_t> parse_percentiles(std::string_view option, std::string_view text);

// Reads a --sort-by word: one of the table's, or pNN naming one of the
// query's asked percentiles (read first, into `query`).
void parse_sort_by(std::string_view option, std::string_view text, quarn_profile::Query& query,
                   std::string_view percentiles_option = "--percentiles");

// Checks every option value. Throws UsageError naming the option and the value.
QuestionPlan plan_question(const QuestionTexts& texts, const OptionNames& names = {});

// Reads "NAME" or "NAME=VALUE"; the first '=' splits them, so values may hold '='.
quarn_profile::MetadataFilter parse_metadata(const std::string& text);

// Completes the query for a profile with the given clock rate: the instant
// and the window in cycles. Throws UsageError for a time when the clock rate
// is 0 (`source` names the profile in that message), and for a window whose
// start is not below its end.
quarn_profile::Query complete_query(const QuestionPlan& plan, std::uint64_t clock_hz,
                                    const std::string& source);

}  // namespace quarn_query_input
