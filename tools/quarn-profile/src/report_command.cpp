// `quarn-profile report`: one query's answer as a self-contained HTML page.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "command_inputs.hpp"
#include "command_parts.hpp"
#include "commands.hpp"
#include "comparison_report.hpp"
#include "output.hpp"
#include "quarn_pictures/html_report.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/question_plan.hpp"
#include "query_flags.hpp"

namespace quarn_cli {
namespace {

// Answers one question about a profile and writes the answer as an HTML page, or hands over to the
// comparison report when --compare is given. run_report checks the question before any reading
// starts, gets the answer from a first reading, feeds the page builder from two more through the
// same ProfileReadings, and writes the output last. The order matters: the builder is made from
// the finished answer, so its own readings cannot begin sooner.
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

void run_report(const quarn_query_input::QuestionTexts& arguments) {
  const quarn_query_input::QuestionPlan plan = quarn_query_input::plan_question(arguments);
  const std::string source = quarn_query_input::profile_source_name(arguments.profiles.front());
  const std::string name = profiles_display_name(arguments.profiles);
  // The profile is read three times: for the answer, folded into a partial
  // per run, then twice more for the page's histograms and timeline.
  ProfileReadings readings(arguments.profiles, plan.jobs);
  ProfileAnswer answered = answer_reading(readings, plan, source);
  quarn_pictures::HtmlReportBuilder page(std::move(answered.question), std::move(answered.answer));
  for (int reading = 0; reading < 2; ++reading) {
    readings.read(
        [&](std::uint64_t) -> TilesSink {
          // The sink holds a reference to this run, so the run must stay at its address while
          // open_run is called for further ones.
          quarn_pictures::HtmlReportBuilder::Run& run = page.open_run();
          return sink_of([&run](const auto& tiles) { run.add(tiles); });
        },
        plan.jobs);
    // Tells the builder that one whole reading is over; the runs opened after the first call
    // belong to the second reading.
    page.end_reading();
  }
  write_output(arguments.output, [&](std::ostream& out) { page.write(out, name); });
}

}  // namespace

void add_report_command(CLI::App& app) {
  // Both objects are shared with the callback, which CLI11 runs after this function has returned;
  // locals would be gone by then.
  auto arguments = std::make_shared<quarn_query_input::QuestionTexts>();
  auto compare = std::make_shared<std::optional<std::string>>();
  CLI::App* command = &add_command(
      app, "report",
      "Write one query's answer, or a comparison of two profiles, as a self-contained HTML page",
      report_examples);
  add_profile_arguments(*command, *arguments);
  add_query_options(*command, *arguments, QueryOptionSet::All);
  add_output_option(*command, arguments->output);
  command
      ->add_option_function<std::string>(
          "--compare", [compare](const std::string& value) { *compare = value; },
          "Compare PROFILE (the base) with this profile instead, as `diff` does")
      ->type_name("NEW");
  command->callback([arguments, compare] {
    // Whether the option was given decides, not its text: an empty NEW still leads to the
    // comparison.
    if (*compare) {
      if (arguments->profiles.size() != 1) {
        throw quarn_query_input::UsageError(
            "--compare compares one base profile with one new one; give one PROFILE");
      }
      run_comparison_report(*arguments, arguments->profiles.front(), **compare);
    } else {
      run_report(*arguments);
    }
  });
}

}  // namespace quarn_cli
