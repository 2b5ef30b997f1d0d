// `quarn-profile export`: the matching samples as a timeline for trace viewers.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_inputs.hpp"
#include "command_parts.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "quarn_pictures/trace.hpp"
#include "quarn_query_input/question_plan.hpp"
#include "query_flags.hpp"

namespace quarn_cli {
namespace {

constexpr const char* export_examples = R"(
Examples:
  quarn-profile export run.json -o run.trace.json
      every sample, for ui.perfetto.dev ("Open trace file") or chrome://tracing
  quarn-profile export run.json --tile 0-15 --phase 3 -o phase3.trace.json
      sixteen tiles during one phase
  quarn-profile export run.json --kind compute --at 2.5ms -o busy.trace.json
      the compute steps running 2.5 ms into their tiles' timelines
)";

// Only a zero rate gets a note, and it goes to standard error, so a trace written to standard
// output stays valid JSON.
void note_clock_zero(std::uint64_t clock_hz, const std::string& source) {
  if (clock_hz != 0) return;
  fmt::print(stderr,
             "quarn-profile: note: {} has a clock rate of 0, so the trace shows one cycle as one "
             "microsecond\n",
             source);
}

// The texts become a plan before the readings are set up, so a question that cannot be parsed
// fails before any sample is read or output begun. Both readings and the trace must outlive the
// write at the end, which uses them again.
void run_export(const quarn_query_input::QuestionTexts& arguments) {
  const quarn_query_input::QuestionPlan plan = quarn_query_input::plan_question(arguments);
  const std::string source = quarn_query_input::profile_source_name(arguments.profiles.front());
  const std::string name = profiles_display_name(arguments.profiles);
  // The profile is read twice: for each tile's lanes, on every thread, then
  // for the events, in order.
  ProfileReadings readings(arguments.profiles, plan.jobs);
  // Empty at first because the builder needs the clock rate, which becomes known only when the
  // reading asks for a sink.
  std::optional<quarn_pictures::TraceBuilder> trace;
  const std::uint64_t clock_hz = readings.read(
      [&](std::uint64_t clock) -> TilesSink {
        // The factory can be asked for more than one sink. Building again on a later call would
        // destroy the runs that earlier sinks still add to.
        if (!trace)
          trace.emplace(quarn_query_input::complete_query(plan, clock, source), clock, name);
        // Each sink gets a layout run of its own. The sink is used after this lambda has returned,
        // so it holds a reference to the run inside the builder and to nothing local.
        quarn_pictures::TraceBuilder::LayoutRun& run = trace->open_layout_run();
        return sink_of([&run](const auto& tiles) { run.add(tiles); });
      },
      plan.jobs);
  // Closes the layout before any event is written. It needs the builder to exist, so the reading
  // must have asked for at least one sink by now.
  trace->end_layout();
  note_clock_zero(clock_hz, source);
  write_output(arguments.output, [&](std::ostream& out) {
    trace->begin_writing(out);
    readings.read(
        [&](std::uint64_t) -> TilesSink {
          return sink_of([&](const auto& tiles) { trace->add_tiles(tiles); });
        },
        1);
    trace->finish();
  });
}

}  // namespace

// The parser fills the texts after this function has returned, so they live on the heap and the
// callback's copy of the pointer keeps them alive.
void add_export_command(CLI::App& app) {
  auto arguments = std::make_shared<quarn_query_input::QuestionTexts>();
  CLI::App* command = &add_command(
      app, "export", "Write the matching samples as a timeline in Trace Event Format (JSON)",
      export_examples);
  add_profile_arguments(*command, *arguments);
  add_query_options(*command, *arguments, QueryOptionSet::Filters);
  add_output_option(*command, arguments->output);
  command->callback([arguments] { run_export(*arguments); });
}

}  // namespace quarn_cli
