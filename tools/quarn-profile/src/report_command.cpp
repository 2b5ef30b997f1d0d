// `quarn-profile report`: one query's answer as a self-contained HTML page.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "comparison_report.hpp"
#include "output.hpp"
#include "profile_input.hpp"
#include "quarn_pictures/html_report.hpp"
#include "query_flags.hpp"
#include "query_options.hpp"

namespace quarn_cli {
namespace {

constexpr const char* report_examples = R"(
Examples:
  quarn-profile report run.json -o report.html
      the kernels of the whole profile; open the file in any browser, offline
  quarn-profile report run.json --group-by phase --kind exchange -o exchanges.html
      the phases by the time their exchanges take
  quarn-profile report run.json --tile 0-63 --samples 20 -o first-tiles.html
      sixty-four tiles, with their twenty longest samples listed
  quarn-profile report base.json --compare new.json -o diff.html
      what changed from base.json to new.json: every kernel side by side, the largest changes
)";

void run_report(const QueryArguments& arguments) {
  const QueryPlan plan = plan_query(arguments);
  const quarn_package::ProfileReport& report = load_input_profile(arguments.profile);
  const std::string source = profile_source_name(arguments.profile);
  const quarn_profile::Query question = complete_query(plan, report, source);
  const quarn_profile::QueryReport answer = quarn_profile::query(report, question);
  const std::string name = arguments.profile == "-"
                               ? source
                               : std::filesystem::path(arguments.profile).filename().string();
  write_output(arguments.output, [&](std::ostream& out) {
    quarn_pictures::write_html_report(out, report, question, answer, name);
  });
}

}  // namespace

Command add_report_command(CLI::App& app) {
  auto arguments = std::make_shared<QueryArguments>();
  auto compare = std::make_shared<std::optional<std::string>>();
  CLI::App* command = app.add_subcommand(
      "report",
      "Write one query's answer, or a comparison of two profiles, as a self-contained HTML page");
  command->footer(report_examples);
  command->add_option("PROFILE", arguments->profile, "Profile file to read; - reads standard input")
      ->type_name("")
      ->required();
  add_query_options(*command, *arguments, QueryOptionSet::All);
  command
      ->add_option("-o,--output", arguments->output,
                   "Write to this file, replacing it atomically, instead of standard output")
      ->type_name("FILE");
  command
      ->add_option_function<std::string>(
          "--compare", [compare](const std::string& value) { *compare = value; },
          "Compare PROFILE (the base) with this profile instead, as `diff` does")
      ->type_name("NEW");
  return [arguments, compare] {
    if (*compare) {
      run_comparison_report(*arguments, arguments->profile, **compare);
    } else {
      run_report(*arguments);
    }
  };
}

}  // namespace quarn_cli
