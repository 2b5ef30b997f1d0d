#include "query_flags.hpp"

#include <optional>
#include <string>
#include <vector>

#include "choice_option.hpp"
#include "quarn_answers/names.hpp"

namespace quarn_cli {
namespace {

// Stores an option's value into an optional string, so that "given but empty"
// differs from "not given".
void optional_text(CLI::App& command, const std::string& name, const std::string& type,
                   std::optional<std::string>& target, const std::string& description) {
  command
      .add_option_function<std::string>(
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

}  // namespace

void add_format_option(CLI::App& command, Format& format) {
  with_choices(
      command.add_option("--format", format, "Output format: table, json or csv (default table)"),
      format_names)
      ->type_name("FORMAT");
}

void add_profile_arguments(CLI::App& command, QueryArguments& arguments) {
  command
      .add_option("PROFILE", arguments.profiles,
                  "Profile files, read as one profile with their tiles in this order; - reads "
                  "standard input")
      ->type_name("")
      ->required();
  add_jobs_option(command, arguments);
}

void add_jobs_option(CLI::App& command, QueryArguments& arguments) {
  optional_text(command, "--jobs", "N", arguments.jobs,
                "Read and fold the profile on N threads (default: the number of available cores); "
                "the answer is the same for every N");
}

void add_query_options(CLI::App& command, QueryArguments& arguments, QueryOptionSet set) {
  // Everything but the filters shapes the rows of an answer.
  const bool shapes_rows = set != QueryOptionSet::Filters;
  if (shapes_rows) {
    command
        .add_option("--group-by", arguments.group_by,
                    "Group rows by kind, kernel, operation, phase, tile, or meta:NAME, the value "
                    "of the step's first metadata entry NAME (default kernel)")
        ->type_name("GROUP");
    command
        .add_option("--sort-by", arguments.sort_by,
                    "Order rows by a figure, largest first: samples, tiles, phases, phase-cycles, "
                    "phase-ms, work-cycles, active-tiles, mean, p50, p95, an asked percentile "
                    "(p99.9), max, first, last; or by name, ascending (default phase-cycles; "
                    "ties by name)")
        ->type_name("ORDER");
    command.add_flag("--reverse", arguments.reverse,
                     "Turn the rows' final order round (before --limit)");
    optional_text(command, "--percentiles", "LIST", arguments.percentiles,
                  "Each group also carries these percentiles of its durations, such as "
                  "50,90,99,99.9: at most 8, each above 0 and at most 100, at most 3 decimals");
    command.add_flag("--histogram", arguments.histogram,
                     "Each group also counts its durations in power-of-two buckets: a sparkline "
                     "in the table, pairs [lower, count] in JSON; CSV leaves it out");
  }
  with_choices(
      command.add_option_function<quarn_profile::StepKind>(
          "--kind", [&arguments](const quarn_profile::StepKind& kind) { arguments.kind = kind; },
          "Only steps of this kind: exchange or compute"),
      quarn_answers::step_kind_names)
      ->type_name("KIND");
  optional_text(command, "--kernel", "TEXT", arguments.kernel,
                "Only steps whose kernel is exactly this text (\"\" for steps without a kernel)");
  optional_text(command, "--operation-contains", "TEXT", arguments.operation_contains,
                "Only steps whose operation contains this text");
  repeatable(command, "--tile", "LIST", arguments.tiles,
             "Only these physical tiles: numbers and ranges such as 0-63,128; repeatable");
  repeatable(command, "--phase", "LIST", arguments.phases,
             "Only these phases, any epoch: numbers and ranges such as 0-3,7; repeatable");
  repeatable(command, "--meta", "NAME[=VALUE]", arguments.metadata,
             "Only steps with a metadata entry NAME, or NAME=VALUE for that value too; "
             "repeatable, all must hold");
  optional_text(command, "--at", "INSTANT", arguments.at,
                "Only samples running at this instant of their tile's timeline: cycles (1500) or "
                "a time with unit ns, us, ms or s (2.5us), rounded down to a whole cycle");
  optional_text(command, "--from", "INSTANT", arguments.from,
                "Only samples in a window of the tile timelines from this instant (units as "
                "--at; default 0): a sample overlapping it, or of duration 0 inside it");
  optional_text(command, "--to", "INSTANT", arguments.to,
                "The window's end, not included (units as --at; default the end)");
  command.add_flag("--clip", arguments.clip,
                   "Count only the part of each sample inside the window (needs --from or --to)");
  if (shapes_rows) {
    optional_text(command, "--limit", "N", arguments.limit, "Show at most this many group rows");
  }
  if (set == QueryOptionSet::All) {
    optional_text(command, "--samples", "N", arguments.samples,
                  "List this many longest matching samples");
  }
}

}  // namespace quarn_cli
