// `quarn-profile balance`: which tile held each phase occurrence, how long the others waited,
// and which groups lie on the holders' path.
#include <memory>
#include <optional>
#include <string>

#include "balance_formats.hpp"
#include "choice_option.hpp"
#include "command_parts.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "quarn_balance/balance_json.hpp"
#include "quarn_query_input/balance_inputs.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/profile_inputs.hpp"
#include "quarn_query_input/question_plan.hpp"
#include "query_flags.hpp"

namespace quarn_cli {
namespace {

constexpr const char* balance_examples = R"(
Examples:
  quarn-profile balance run.json
      each phase occurrence's holder and idle cycles, the worst first
  quarn-profile balance run.json --kind compute --limit 10
      the ten occurrences whose compute left the most cycles idle
  quarn-profile balance run.json --sort-by phase --format csv -o phases.csv
      every occurrence in phase order, as CSV
  quarn-profile balance run.json --group-by operation --format csv --rows groups
      the operations that the holders ran, the run's critical path
  quarn-profile balance chip0.qprof chip1.qprof --jobs 4 --format json
      two files read as one profile, on four threads, as JSON
)";

// Holds what the parser writes and run_balance reads. `rows` stays empty unless --rows is given,
// which is how run_balance tells an explicit choice from the default list.
struct BalanceArguments {
  quarn_query_input::QuestionTexts texts;
  quarn_balance::BalanceOrder order = quarn_balance::BalanceOrder::Idle;
  std::optional<BalanceRows> rows;
};

// Plans the question, reads and answers the profiles, renders the answer as one string and writes
// it.
void run_balance(const BalanceArguments& arguments) {
  const quarn_query_input::QuestionPlan plan = quarn_query_input::plan_question(arguments.texts);
  // Table and JSON hold all three lists; only CSV, one table, needs to be told which.
  if (arguments.rows && plan.format != Format::Csv) {
    // Thrown before the profiles are read, so a wrong combination of options fails without waiting
    // for a large input.
    throw quarn_query_input::UsageError(
        "--rows: only CSV writes one list; table and json write the occurrences, the holders "
        "and the groups");
  }
  const std::string source =
      quarn_query_input::profile_source_name(arguments.texts.profiles.front());
  // Declared outside the callback because the table needs the completed query after the reading,
  // for the heading of its name column.
  quarn_balance::BalanceQuestion question;
  const quarn_balance::BalanceReport answer = quarn_query_input::balance_inputs(
      arguments.texts.profiles, plan.jobs, [&](std::uint64_t clock_hz) {
        // The clock rate is known only once the inputs are being read, so the query is completed
        // here rather than with the plan.
        question = {.query = quarn_query_input::complete_query(plan, clock_hz, source),
                    .order = arguments.order};
        return question;
      });

  std::string text;
  switch (plan.format) {
    case Format::Table:
      text = format_balance_table(answer, question.query);
      break;
    case Format::Json:
      text = quarn_balance::balance_json(answer);
      break;
    case Format::Csv:
      // Without --rows, `rows` is empty and the CSV lists the occurrences.
      text = format_balance_csv(answer, arguments.rows.value_or(BalanceRows::Occurrences));
      break;
  }
  // The text is complete before the output is opened, so an error while reading or formatting
  // leaves an existing output file as it was.
  write_output(arguments.texts.output, [&text](std::ostream& out) { out << text; });
}

}  // namespace

void add_balance_command(CLI::App& app) {
  // The options below keep references to this object's members and the parser fills them after
  // this function has returned, so the object must live on the heap.
  auto arguments = std::make_shared<BalanceArguments>();
  CLI::App* command = &add_command(
      app, "balance",
      "Which tile held each phase occurrence, how long the others waited, and what it ran",
      balance_examples);

  add_profile_arguments(*command, arguments->texts);
  add_query_options(*command, arguments->texts, QueryOptionSet::Balance);
  with_choices(command->add_option("--sort-by", arguments->order,
                                   "Order the occurrences by idle cycles (the default), held "
                                   "cycles, largest first; by balance, smallest first; or by "
                                   "phase; ties by phase, then epoch"),
               quarn_balance::balance_order_names)
      ->type_name("ORDER");
  add_format_option(*command, arguments->texts.format);
  // A plain reference is enough for the --rows callback: the command's own callback, set below,
  // keeps the object alive.
  BalanceArguments& held = *arguments;
  with_choices(command->add_option_function<BalanceRows>(
                   "--rows", [&held](const BalanceRows& rows) { held.rows = rows; },
                   "The list that CSV writes: occurrences (the default), holders or groups"),
               balance_rows_names)
      ->type_name("LIST");
  add_output_option(*command, arguments->texts.output);

  // Copying the shared pointer into the callback ties the arguments' lifetime to the command's.
  command->callback([arguments] { run_balance(*arguments); });
}

}  // namespace quarn_cli
