// The question's options on the command line, made from their one description
// (quarn_query_input/question_options.hpp) for every command that asks a
// question, so that `query`, `diff`, `export` and `report` read them alike.
#pragma once

#include <CLI/CLI.hpp>

#include "formats.hpp"
#include "quarn_query_input/question_plan.hpp"

namespace quarn_cli {

// Which of the question's options a command takes.
enum class QueryOptionSet {
  Filters,     // the sample filters only
  All,         // the filters, the grouping, the order and the cuts
  Comparison,  // all but --samples: a comparison lists no samples
  Balance,     // the filters, --group-by, --reverse and --limit: balance orders on its own
};

// Adds the profile arguments (one or more files read as one profile, "-" for
// standard input) and --jobs to `command`.
void add_profile_arguments(CLI::App& command, quarn_query_input::QuestionTexts& texts);

// Adds --jobs to `command`.
void add_jobs_option(CLI::App& command, quarn_query_input::QuestionTexts& texts);

// Adds --format: table, json or csv.
void add_format_option(CLI::App& command, Format& format);

// Adds the question's options of `set` to `command`, in the order of the
// help, storing what is typed into `texts`.
void add_query_options(CLI::App& command, quarn_query_input::QuestionTexts& texts,
                       QueryOptionSet set);

}  // namespace quarn_cli
