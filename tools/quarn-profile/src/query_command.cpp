// `quarn-profile query`: read a profile, answer one query, print the answer.
#include <iostream>
#include <memory>
#include <string>

#include "command_inputs.hpp"
#include "command_parts.hpp"
#include "commands.hpp"
#include "formats.hpp"
#include "output.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/question_plan.hpp"
#include "query_flags.hpp"

namespace quarn_cli {
namespace {

constexpr const char* query_examples = R"(
Examples:
  quarn-profile query run.json
      the kernels that take the most phase cycles
  quarn-profile query run.json --group-by phase --kind exchange --limit 10
      the ten phases whose exchanges take longest
  quarn-profile query run.json --tile 0-63,128 --kernel matmul_f16 --samples 5
      one kernel on some tiles, with its five longest samples
  quarn-profile query run.json --at 2.5ms --group-by tile
      what every tile runs 2.5 ms into its timeline
  quarn-profile query run.json --meta layer=3 --format csv -o layer3.csv
      the groups of the steps whose "layer" entry is 3, as CSV
  quarn-profile generate | quarn-profile query - --format json
      a profile read from standard input, answered as JSON
  quarn-profile query chip0.json chip1.json chip2.json --jobs 4
      three files read as one profile, on four threads
)";

// Plans the question, reads and answers the profiles, renders the answer in memory and only then
// turns to the output. An error in any earlier step is thrown before the output is opened, so an
// existing file keeps its contents.
void run_query(const quarn_query_input::QuestionTexts& arguments) {
  const quarn_query_input::QuestionPlan plan = quarn_query_input::plan_question(arguments);
  // CSV holds one table, the group rows; listed samples would have no place
  // in it, and dropping them unsaid would hide what was asked for.
  if (plan.format == Format::Csv && plan.query.sample_limit > 0) {
    throw quarn_query_input::UsageError(
        "--samples: CSV holds only the group rows; list samples with --format table or json");
  }
  // The question comes back with the answer because the plan alone is not complete: it is finished
  // only once the clock rate of the input, or the whole profile, is known. Both references below
  // point into `answered`, which must stay alive until the text is made.
  const ProfileAnswer answered = answer_profiles(arguments.profiles, plan);
  const quarn_profile::Query& question = answered.question;
  const quarn_profile::QueryReport& answer = answered.answer;

  std::string text;
  switch (plan.format) {
    case Format::Table:
      text = format_table(answer, question);
      break;
    case Format::Json:
      text = format_json(answer);
      break;
    case Format::Csv:
      text = format_csv(answer);
      break;
  }
  // Capturing `text` by reference is sound because write_output calls the function before it
  // returns.
  write_output(arguments.output, [&text](std::ostream& out) { out << text; });
}

}  // namespace

// Registers the command and its options; no profile is read until the callback runs after parsing.
void add_query_command(CLI::App& app) {
  // Shared, because the options fill these fields during parsing, when this function has already
  // returned.
  auto arguments = std::make_shared<quarn_query_input::QuestionTexts>();
  CLI::App* command = &add_command(
      app, "query", "Answer a question about a profile: filter, group, sort", query_examples);

  add_profile_arguments(*command, *arguments);
  add_query_options(*command, *arguments, QueryOptionSet::All);
  add_format_option(*command, arguments->format);
  add_output_option(*command, arguments->output);

  // Copying the pointer into the callback keeps the arguments alive as long as the command holds
  // it; a reference to the local would dangle.
  command->callback([arguments] { run_query(*arguments); });
}

}  // namespace quarn_cli
