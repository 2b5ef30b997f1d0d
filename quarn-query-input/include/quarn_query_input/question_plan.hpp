// A query's options as typed, and their conversion into a Query, shared by
// the command, the Python package and the local server so that both accept the same values and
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

#include "quarn_answers/answer_formats.hpp"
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
  // Around the question: the profiles read as one (in this order, "-" for
  // standard input), the threads that read them, and where and in which form
  // the command writes the answer.
  std::vector<std::string> profiles;
  std::optional<std::string> jobs;
  std::string output;
  quarn_answers::Format format = quarn_answers::Format::Table;
};

// How messages name each option: by the command's flags (flag_names) or by
// the keywords (keyword_names), both read from the one description of the
// options (quarn_query_input/question_options.hpp).
struct OptionNames {
  std::string_view group_by;
  std::string_view sort_by;
  std::string_view kind;
  std::string_view tiles;
  std::string_view phases;
  std::string_view at;
  std::string_view limit;
  std::string_view samples;
  std::string_view from;
  std::string_view to;
  std::string_view clip;
  std::string_view percentiles;
  std::string_view jobs;
};

const OptionNames& flag_names();
const OptionNames& keyword_names();

// The checked options: a query lacking only its instant, and how it is read
// and written.
struct QuestionPlan {
  quarn_profile::Query query;
  std::optional<Instant> at;
  std::optional<Instant> from;
  std::optional<Instant> to;
  OptionNames names;  // for the messages of complete_query
  unsigned jobs = 1;  // threads that read and fold the profiles
  quarn_answers::Format format = quarn_answers::Format::Table;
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

// Checks every option value, then the number of threads (the available cores
// when not given) and the profiles ("-" at most once). Throws UsageError
// naming the option and the value.
QuestionPlan plan_question(const QuestionTexts& texts, const OptionNames& names = flag_names());

// Reads "NAME" or "NAME=VALUE"; the first '=' splits them, so values may hold '='.
quarn_profile::MetadataFilter parse_metadata(const std::string& text);

// Completes the query for a profile with the given clock rate: the instant
// and the window in cycles. Throws UsageError for a time when the clock rate
// is 0 (`source` names the profile in that message), and for a window whose
// start is not below its end.
quarn_profile::Query complete_query(const QuestionPlan& plan, std::uint64_t clock_hz,
                                    const std::string& source);

}  // namespace quarn_query_input
