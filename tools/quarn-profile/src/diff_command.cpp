// `quarn-profile diff`: the same query on two profiles, lined up group by
// group, and a gate that fails when a figure grew past a threshold.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_inputs.hpp"
#include "command_parts.hpp"
#include "commands.hpp"
#include "comparison_input.hpp"
#include "diff_formats.hpp"
#include "output.hpp"
#include "percentage.hpp"
#include "quarn_answers/names.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/question_plan.hpp"
#include "query_flags.hpp"
#include "text_table.hpp"

namespace quarn_cli {
namespace {

constexpr const char* diff_examples = R"(
Examples:
  quarn-profile diff base.json new.json
      the kernels whose phase cycles changed most, with both sides and the change
  quarn-profile diff base.json new.json --group-by phase --kind exchange --limit 10
      the ten phases whose exchanges changed most
  quarn-profile diff base.json new.json --fail-above 5
      exit status 3 when a kernel's phase cycles grew by more than 5 percent
  quarn-profile diff base.json new.json --format csv -o changes.csv
      both sides of every group side by side, for a spreadsheet
  quarn-profile report base.json --compare new.json -o diff.html
      the comparison as an HTML page with a chart of the largest changes
)";

struct DiffArguments {
  quarn_query_input::QuestionTexts query;
  std::string base;
  std::string fresh;
  // Kept as typed: run_diff parses it only after checking that the sort order has a figure to
  // compare.
  std::optional<std::string> fail_above;
};

std::string_view figure_words(quarn_profile::SortBy sort_by) {
  return quarn_answers::names_of(quarn_answers::sort_by_names, sort_by).words;
}

// One line per group for standard error: its figure on both sides and by how
// much it grew.
std::string describe_regressions(const std::vector<quarn_compare::Regression>& regressions,
                                 quarn_profile::SortBy sort_by,
                                 quarn_compare::Percentage threshold) {
  // Collects one complete line per regression, each with its own line break, so the result is
  // empty when there are no regressions.
  std::string lines;
  for (const quarn_compare::Regression& regression : regressions) {
    const bool added = regression.status == quarn_compare::GroupStatus::Added;
    std::string growth;
    // Growth from 0 has no percentage, so the text stays empty and the line gives the two figures
    // alone. Otherwise a change of 15 reads " (+15.00%)". The check also comes before the result
    // of percent_change is dereferenced.
    if (regression.base > 0) {
      growth = fmt::format(" ({:+.2f}%)",
                           *quarn_compare::percent_change(static_cast<double>(regression.base),
                                                          static_cast<double>(regression.fresh)));
    }
    fmt::format_to(std::back_inserter(lines),
                   "quarn-profile: regression: {}{}: {} grew from {} to {}{}, more than {}%\n",
                   printable(regression.name), added ? " (added)" : "", figure_words(sort_by),
                   regression.base, regression.fresh, growth, format_percentage(threshold));
  }
  return lines;
}

void run_diff(const DiffArguments& arguments) {
  // Planning and the threshold checks below come before compare_profiles, so a bad option is
  // refused before time is spent on answering the query for two profiles.
  const ComparisonPlan plan = plan_comparison(arguments.query, arguments.base, arguments.fresh);
  const quarn_profile::SortBy sort_by = plan.query.query.sort_by;
  std::optional<quarn_compare::Percentage> threshold;
  if (arguments.fail_above) {
    // Names have an order but no amount that can grow, so the gate would have nothing to measure.
    if (sort_by == quarn_profile::SortBy::Name) {
      throw quarn_query_input::UsageError(
          "--fail-above: --sort-by name has no figure to compare; choose a figure such as "
          "phase-cycles, work-cycles, max or samples");
    }
    // The threshold stays empty without --fail-above, and that empty state is what switches the
    // gate off below.
    threshold = parse_percentage("--fail-above", *arguments.fail_above);
  }

  ProfileComparison compared = compare_profiles(plan, arguments.base, arguments.fresh);
  // The gate looks at every group, including those that --limit leaves out.
  const std::vector<quarn_compare::Regression> regressions =
      threshold ? quarn_compare::find_regressions(compared.comparison, sort_by, *threshold,
                                                  plan.query.query.sort_percentile)
                : std::vector<quarn_compare::Regression>();
  // Cuts the rows only after the gate has run. With --limit 10 and 12 regressions, the output
  // holds at most ten groups while the error message still has 12 lines.
  quarn_compare::keep_first_rows(compared.comparison, plan.limit);

  std::string text;
  // Each case builds the whole text before write_output is called. Only the table is given the
  // profile names; the JSON and CSV forms carry just the comparison.
  switch (plan.query.format) {
    case Format::Table:
      text = format_diff_table(compared.comparison, plan.query.query.group_by,
                               quarn_query_input::profile_source_name(arguments.base),
                               quarn_query_input::profile_source_name(arguments.fresh));
      break;
    case Format::Json:
      text = format_diff_json(compared.comparison);
      break;
    case Format::Csv:
      text = format_diff_csv(compared.comparison);
      break;
  }
  // Written before the throw below, so that a failed gate still leaves the full comparison to look
  // at.
  write_output(arguments.query.output, [&text](std::ostream& out) { out << text; });
  // Regressions can exist only when a threshold was given, because the list is otherwise built
  // empty; that is why threshold can be dereferenced here without another check.
  if (!regressions.empty()) {
    // The failure travels as an exception whose message is the list of regressions, so the caller
    // of this command must turn it into the exit status that the help promises.
    throw quarn_query_input::RegressionFound(
        describe_regressions(regressions, sort_by, *threshold));
  }
}

}  // namespace

void add_diff_command(CLI::App& app) {
  // The option functions and the callback each hold a copy of this pointer, while BASE and NEW are
  // bound to plain references into it. It has to live on the heap, as parsing starts after this
  // function has returned.
  auto arguments = std::make_shared<DiffArguments>();
  CLI::App* command = &add_command(
      app, "diff", "Compare two profiles group by group: the same query on both, and the change",
      diff_examples);
  // Positional arguments are filled in the order they are added, so BASE must be registered before
  // NEW; swapping the two would turn growth into shrinkage.
  command
      ->add_option("BASE", arguments->base,
                   "The profile to compare against; - reads standard input")
      ->type_name("")
      ->required();
  command->add_option("NEW", arguments->fresh, "The profile to compare; - reads standard input")
      ->type_name("")
      ->required();
  add_query_options(*command, arguments->query, QueryOptionSet::Comparison);
  add_jobs_option(*command, arguments->query);
  // Not listed in the help, but taken so that its refusal can say why.
  command
      ->add_option_function<std::string>(
          "--samples", [arguments](const std::string& value) { arguments->query.samples = value; })
      ->group("");
  add_format_option(*command, arguments->query.format);
  add_output_option(*command, arguments->query.output);
  command
      ->add_option_function<std::string>(
          "--fail-above", [arguments](const std::string& value) { arguments->fail_above = value; },
          "Exit with status 3 when a group's --sort-by figure grew by more than this many "
          "percent of its base value, after writing the output")
      ->type_name("PCT");
  // Runs once parsing has filled the fields, so run_diff sees the complete set of options whatever
  // their order on the command line.
  command->callback([arguments] { run_diff(*arguments); });
}

}  // namespace quarn_cli
