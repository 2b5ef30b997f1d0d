// The subcommands of quarn-profile. Each registers its options on the
// application and returns the function that runs it after parsing.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace quarn_cli {

// A parsed command ready to run; throws UsageError, ProfileError or
// OutputError when it fails.
using Command = std::function<void()>;

// Adds `query PROFILE [options]`: answers one question about a profile.
Command add_query_command(CLI::App& app);

// Adds `diff BASE NEW [options]`: compares the answers of two profiles group by group.
Command add_diff_command(CLI::App& app);

// Adds `convert PROFILE... -o OUT`: writes a profile in either file form.
Command add_convert_command(CLI::App& app);

// Adds `generate [options]`: writes a synthetic profile.
Command add_generate_command(CLI::App& app);

// Adds `export PROFILE [filters]`: writes the matching samples as a trace timeline.
Command add_export_command(CLI::App& app);

// Adds `report PROFILE [query options]`: writes a self-contained HTML report.
Command add_report_command(CLI::App& app);

}  // namespace quarn_cli
