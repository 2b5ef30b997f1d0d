// The query's options on the command line, shared by every command that runs
// a query, so that `query`, `export` and `report` read them alike.
#pragma once

#include <CLI/CLI.hpp>

#include "query_options.hpp"

namespace quarn_cli {

// Which of the query's options a command takes.
enum class QueryOptionSet {
  Filters,     // the sample filters only
  All,         // the filters, the grouping, the order and the cuts
  Comparison,  // all but --samples: a comparison lists no samples
};

// Adds the profile arguments (one or more files read as one profile, "-" for
// standard input) and --jobs to `command`.
void add_profile_arguments(CLI::App& command, QueryArguments& arguments);

// Adds --jobs to `command`.
void add_jobs_option(CLI::App& command, QueryArguments& arguments);

// Adds --format: table, json or csv.
void add_format_option(CLI::App& command, Format& format);

// Adds the query options to `command`, storing what is typed into `arguments`.
void add_query_options(CLI::App& command, QueryArguments& arguments, QueryOptionSet set);

}  // namespace quarn_cli
