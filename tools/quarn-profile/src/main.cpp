// quarn-profile: the command-line front of the profile query engine.
//
// Exit statuses: 0 success; 2 a usage error or bad input (an invalid option,
// a profile that cannot be read); 1 any other failure, such as an output that
// cannot be written; 3 `diff --fail-above` found a figure that grew past its
// threshold. Results go to standard output, messages to standard error.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "allocator_tuning.hpp"
#include "commands.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_profile_cli/version.hpp"
#include "quarn_query_input/errors.hpp"
#include "suggestions.hpp"

namespace {

constexpr int usage_status = 2;
constexpr int failure_status = 1;
constexpr int regression_status = 3;

constexpr const char* program_examples = R"(
Examples:
  quarn-profile generate -o run.json
  quarn-profile query run.json --group-by phase --limit 10
  quarn-profile diff base.json new.json --fail-above 5
  quarn-profile export run.json -o run.trace.json
  quarn-profile report run.json -o report.html
  quarn-profile convert run.json -o run.qprof
  quarn-profile serve run.json
  quarn-profile query --help
)";

int report_error(std::string_view message, int status) {
  fmt::print(stderr, "quarn-profile: error: {}\n", message);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Done first, before the heap grows: see allocator_tuning.hpp.
  quarn_cli::tune_allocator();
  CLI::App app{"Query cycle profiles of tiled processors.", "quarn-profile"};
  app.footer(program_examples);
  app.set_version_flag("--version", fmt::format("quarn-profile {}", quarn_cli::version),
                       "Print the version and exit");
  app.require_subcommand(1);
  // Each command runs from its callback, once the parser has checked the
  // whole command line; what it throws leaves `parse` and is told apart below.
  quarn_cli::add_query_command(app);
  quarn_cli::add_balance_command(app);
  quarn_cli::add_diff_command(app);
  quarn_cli::add_generate_command(app);
  quarn_cli::add_export_command(app);
  quarn_cli::add_report_command(app);
  quarn_cli::add_convert_command(app);
  quarn_cli::add_serve_command(app);

  // The parser would only say that a command is required.
  if (const auto problem = quarn_cli::command_word_problem(app, argc, argv)) {
    report_error(*problem, usage_status);
    fmt::print(stderr, "Run 'quarn-profile --help' for usage.\n");
    return usage_status;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForVersion& request) {
    return app.exit(request);
  } catch (const CLI::ParseError& error) {
    report_error(quarn_cli::parse_error_message(app, error), usage_status);
    // Point at the help of the command being parsed, where the options are.
    std::string command = "quarn-profile";
    for (const CLI::App* subcommand : app.get_subcommands())
      command += " " + subcommand->get_name();
    fmt::print(stderr, "Run '{} --help' for usage.\n", command);
    return usage_status;
  } catch (const quarn_query_input::UsageError& error) {
    return report_error(error.what(), usage_status);
  } catch (const quarn_package::ProfileChanged& error) {
    // The input is not at fault: the same command may succeed on a file that stays put.
    return report_error(error.what(), failure_status);
  } catch (const quarn_package::ProfileError& error) {
    return report_error(error.what(), usage_status);
  } catch (const quarn_query_input::RegressionFound& regressions) {
    fmt::print(stderr, "{}", regressions.what());
    return regression_status;
  } catch (const quarn_query_input::OutputError& error) {
    return report_error(error.what(), failure_status);
  } catch (const std::bad_alloc&) {
    return report_error("out of memory", failure_status);
  } catch (const std::length_error&) {
    // A container was asked for more elements than its type can ever hold:
    // no amount of memory would do, so this is not "out of memory".
    return report_error("too large: more elements than a container can hold", failure_status);
  } catch (const std::exception& error) {
    return report_error(error.what(), failure_status);
  }
  return 0;
}
