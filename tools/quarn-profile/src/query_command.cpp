// `quarn-profile query`: load a profile, answer one query, print the answer.
#include <iostream>
#include <memory>
#include <string>

#include "commands.hpp"
#include "formats.hpp"
#include "output.hpp"
#include "profile_input.hpp"
#include "query_options.hpp"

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
)";

// Stores an option's value into an optional string, so that "given but empty"
// differs from "not given".
void optional_text(CLI::App& command, const std::string& name, const std::string& type,
                   std::optional<std::string>& target, const std::string& description) {
  command.add_option_function<std::string>(
      name, [&target](const std::string& value) { target = value; }, description)
      ->type_name(type);
}

void repeatable(CLI::App& command, const std::string& name, const std::string& type,
                std::vector<std::string>& target, const std::string& description) {
  // One value per occurrence, so that "--tile 3 run.json" leaves the profile positional.
  command.add_option(name, target, description)
      ->type_size(1)
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all()
      ->type_name(type);
}

void run_query(const QueryArguments& arguments) {
  const QueryPlan plan = plan_query(arguments);
  const quarn_package::ProfileReport report = load_input_profile(arguments.profile);
  const quarn_profile::Query question = complete_query(plan, report, profile_source_name(arguments.profile));
  const quarn_profile::QueryReport answer = quarn_profile::query(report, question);

  std::string text;
  switch (plan.format) {
    case Format::Table: text = format_table(answer, question.group_by); break;
    case Format::Json: text = format_json(answer); break;
    case Format::Csv: text = format_csv(answer); break;
  }
  write_output(arguments.output, [&text](std::ostream& out) { out << text; });
}

}  // namespace

Command add_query_command(CLI::App& app) {
  auto arguments = std::make_shared<QueryArguments>();
  CLI::App* command = app.add_subcommand("query", "Answer a question about a profile: filter, group, sort");
  command->footer(query_examples);

  command->add_option("PROFILE", arguments->profile, "Profile file to read; - reads standard input")->type_name("")
      ->required();
  command->add_option("--group-by", arguments->group_by,
                      "Group rows by kind, kernel, operation, phase or tile (default kernel)")->type_name("GROUP");
  command->add_option("--sort-by", arguments->sort_by,
                      "Order rows by phase-cycles, work-cycles, maximum-cycles, samples or name "
                      "(default phase-cycles; ties by name)")->type_name("ORDER");
  optional_text(*command, "--kind", "KIND", arguments->kind, "Only steps of this kind: exchange or compute");
  optional_text(*command, "--kernel", "TEXT", arguments->kernel,
                "Only steps whose kernel is exactly this text (\"\" for steps without a kernel)");
  optional_text(*command, "--operation-contains", "TEXT", arguments->operation_contains,
                "Only steps whose operation contains this text");
  repeatable(*command, "--tile", "LIST", arguments->tiles,
             "Only these physical tiles: numbers and ranges such as 0-63,128; repeatable");
  repeatable(*command, "--phase", "LIST", arguments->phases,
             "Only these phases, any epoch: numbers and ranges such as 0-3,7; repeatable");
  repeatable(*command, "--meta", "NAME[=VALUE]", arguments->metadata,
             "Only steps with a metadata entry NAME, or NAME=VALUE for that value too; "
             "repeatable, all must hold");
  optional_text(*command, "--at", "INSTANT", arguments->at,
                "Only samples running at this instant of their tile's timeline: cycles (1500) or "
                "a time with unit ns, us, ms or s (2.5us), rounded down to a whole cycle");
  optional_text(*command, "--limit", "N", arguments->limit, "Show at most this many group rows");
  optional_text(*command, "--samples", "N", arguments->samples, "List this many longest matching samples");
  command->add_option("--format", arguments->format, "Output format: table, json or csv (default table)")->type_name("FORMAT");
  command->add_option("-o,--output", arguments->output,
                      "Write to this file, replacing it atomically, instead of standard output")->type_name("FILE");

  return [arguments] { run_query(*arguments); };
}

}  // namespace quarn_cli
