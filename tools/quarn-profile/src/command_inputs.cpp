/*
 * Reads the profiles named on a command line in three ways: loaded whole and kept, folded into a
 * partial query as they stream past, or read again for each reading. A query can be completed only
 * once the clock rate is known, so the streaming paths take a callback that receives the rate and
 * returns the query or the sink for the tiles. answer_profiles builds on stream_input_profiles,
 * and answer_reading on ProfileReadings::read; both return the completed query beside its answer.
 * Progress brackets the reading in each path.
 */
#include "command_inputs.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include "quarn_package/profile_stream.hpp"
#include "quarn_query_input/fold_runs.hpp"

namespace quarn_cli {
namespace {

// Files below this size are read in well under a second: no progress for them.
constexpr std::uintmax_t quiet_size = 16U << 20U;

// Reports progress on standard error while the inputs are read, when it is a
// terminal and an input is large or a stream.
class Progress {
 public:
  // Decides once whether to report; when it decides not to, done() prints nothing either.
  explicit Progress(const std::vector<std::string>& arguments) {
    if (::isatty(STDERR_FILENO) != 1) return;
    for (const std::string& argument : arguments) {
      std::error_code error;
      const std::uintmax_t size =
          argument == "-" ? quiet_size : std::filesystem::file_size(argument, error);
      // A file whose size is unknown is left to the reader, which names the problem.
      if (!error && size >= quiet_size) shown_ = true;
    }
    if (!shown_) return;
    fmt::print(stderr, "loading {}...\n", describe(arguments));
    started_ = std::chrono::steady_clock::now();
  }

  // Call it after the reading has returned. If the reading throws, the "loaded" line is never
  // printed.
  void done(std::uint64_t samples) const {
    if (!shown_) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    fmt::print(stderr, "loaded {} samples in {:.1f} s\n", samples, elapsed.count());
  }

 private:
  static std::string describe(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1) return quarn_query_input::profile_source_name(arguments.front());
    return fmt::format("{} files", arguments.size());
  }

  bool shown_ = false;
  std::chrono::steady_clock::time_point started_;
};

// Hands the tiles of one run to a sink, in the form they were read in.
class SinkRun final : public quarn_package::TileRun {
 public:
  explicit SinkRun(TilesSink sink) : sink_(std::move(sink)) {}
  void add(std::span<quarn_package::TileProfile> tiles) override { sink_.records(tiles); }
  void add_columns(const quarn_package::ProfileColumns& tiles) override { sink_.columns(tiles); }

 private:
  TilesSink sink_;
};

}  // namespace

std::string profiles_display_name(const std::vector<std::string>& arguments) {
  std::string names;
  for (const std::string& argument : arguments) {
    if (!names.empty()) names += ", ";
    // A path that ends in a slash has an empty filename, so the argument is then used as given.
    // "a/x.json" and "b/y.qprof" become "x.json, y.qprof".
    const std::string name = std::filesystem::path(argument).filename().string();
    names += argument == "-" ? quarn_query_input::profile_source_name(argument)
             : name.empty()  ? argument
                             : name;
  }
  return names;
}

const quarn_package::ProfileColumns& hold_input_profiles(const std::vector<std::string>& arguments,
                                                         unsigned jobs) {
  const Progress progress(arguments);
  std::uint64_t samples = 0;
  quarn_package::ProfileColumns columns =
      quarn_query_input::load_input_columns(arguments, jobs, samples);
  progress.done(samples);
  // Never freed, and reachable from this static until the process ends.
  static auto* const kept = new std::deque<quarn_package::ProfileColumns>();
  // A deque does not move its elements when it grows at the end, so references returned by earlier
  // calls stay valid.
  return kept->emplace_back(std::move(columns));
}

quarn_profile::PartialQuery stream_input_profiles(
    const std::vector<std::string>& arguments, unsigned jobs,
    const quarn_query_input::QuestionForClock& question_for) {
  const Progress progress(arguments);
  quarn_query_input::FoldedInputs folded =
      quarn_query_input::fold_inputs(arguments, jobs, question_for);
  progress.done(folded.samples);
  // A member of a local is not moved implicitly on return; without std::move the partial would be
  // copied.
  return std::move(folded.partial);
}

ProfileAnswer answer_profiles(const std::vector<std::string>& arguments,
                              const quarn_query_input::QuestionPlan& plan) {
  // Needs at least one argument, since front() of an empty vector is undefined.
  const std::string source = quarn_query_input::profile_source_name(arguments.front());
  ProfileAnswer answered;
  const quarn_profile::PartialQuery whole =
      stream_input_profiles(arguments, plan.jobs, [&](std::uint64_t clock_hz) {
        // Kept in the result as well as returned, so that the caller gets the very query that was
        // answered.
        answered.question = quarn_query_input::complete_query(plan, clock_hz, source);
        return answered.question;
      });
  answered.answer = whole.finish();
  return answered;
}

// Keeps a reference to `arguments`, so the caller's vector must outlive this object. `jobs` serves
// only the loading of held profiles; read() takes its own thread count.
ProfileReadings::ProfileReadings(const std::vector<std::string>& arguments, unsigned jobs)
    : arguments_(arguments), jobs_(jobs) {}

std::uint64_t ProfileReadings::read(const OpenSink& open_sink, unsigned threads) {
  const bool first = readings_++ == 0;
  // A single "-" among the arguments makes the first reading load all of them, files included,
  // since together they form one profile.
  if (held_ == nullptr &&
      std::find(arguments_.begin(), arguments_.end(), "-") != arguments_.end()) {
    held_ = &hold_input_profiles(arguments_, jobs_);
  }
  if (held_ != nullptr) {
    // Held profiles arrive as one run: one sink, given all the columns in a single call, whatever
    // `threads` is.
    open_sink(held_->clock_hz()).columns(*held_);
    return held_->clock_hz();
  }
  // Only the first reading reports progress; later ones would repeat the same lines.
  const std::optional<Progress> progress =
      first ? std::optional<Progress>(std::in_place, arguments_) : std::nullopt;
  std::uint64_t clock_rate = 0;
  // The reader holds a reference to each run while further runs are opened. A deque keeps those
  // references valid, where a growing vector would move the runs.
  std::deque<SinkRun> runs;
  const std::uint64_t samples = quarn_query_input::read_inputs(
      arguments_, threads, [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
        clock_rate = clock_hz;
        return runs.emplace_back(open_sink(clock_hz));
      });
  if (progress) progress->done(samples);
  return clock_rate;
}

ProfileAnswer answer_reading(ProfileReadings& readings, const quarn_query_input::QuestionPlan& plan,
                             const std::string& source) {
  ProfileAnswer answered;
  quarn_query_input::RunTallies<quarn_profile::PartialQuery> partials;
  readings.read(
      [&](std::uint64_t clock_hz) -> TilesSink {
        // The query is completed for the first run only; the runs after it reuse the same
        // question.
        if (partials.empty())
          answered.question = quarn_query_input::complete_query(plan, clock_hz, source);
        quarn_profile::PartialQuery& partial =
            partials.open(quarn_profile::PartialQuery(answered.question, clock_hz));
        // The sink refers to a partial owned by `partials`, which must therefore outlive the
        // reading.
        return sink_of([&partial](const auto& tiles) { partial.add(tiles); });
      },
      plan.jobs);
  // Merging has to wait until read() has returned, when no run is still adding tiles.
  answered.answer = std::move(partials).merged().finish();
  return answered;
}

}  // namespace quarn_cli
