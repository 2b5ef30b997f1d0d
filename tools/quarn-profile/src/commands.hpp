// The subcommands of quarn-profile. Each registers its options on the
// application and, as its callback, the function that runs it: the parser
// calls it once the command line has been parsed and checked, and what it
// throws (UsageError, ProfileError, OutputError...) leaves `CLI::App::parse`.
#pragma once

#include <CLI/CLI.hpp>

namespace quarn_cli {

// Adds `query PROFILE [options]`: answers one question about a profile.
void add_query_command(CLI::App& app);

// Adds `balance PROFILE... [options]`: the tile that held each phase occurrence and the
// waiting it caused.
void add_balance_command(CLI::App& app);
// Adds `diff BASE NEW [options]`: compares the answers of two profiles group by group.
void add_diff_command(CLI::App& app);

// Adds `convert PROFILE... -o OUT`: writes a profile in either file form.
void add_convert_command(CLI::App& app);

// Adds `generate [options]`: writes a synthetic profile.
void add_generate_command(CLI::App& app);

// Adds `export PROFILE [filters]`: writes the matching samples as a trace timeline.
void add_export_command(CLI::App& app);

// Adds `report PROFILE [query options]`: writes a self-contained HTML report.
void add_report_command(CLI::App& app);

// Adds `serve PROFILE... [--compare BASE...]`: answers queries over HTTP from a
// profile held in memory, for the page it serves.
void add_serve_command(CLI::App& app);

}  // namespace quarn_cli
