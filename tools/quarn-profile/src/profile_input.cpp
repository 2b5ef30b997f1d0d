#include "profile_input.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include "errors.hpp"
#include "numbers.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"

namespace quarn_cli {
namespace {

// Files below this size are read in well under a second: no progress for them.
constexpr std::uintmax_t quiet_size = 16U << 20U;

// More reading threads than this gain nothing and only cost memory.
constexpr std::uint64_t most_jobs = 256;

// Reports progress on standard error while the inputs are read, when it is a
// terminal and an input is large or a stream.
class Progress {
 public:
  explicit Progress(const std::vector<std::string>& arguments) {
    if (::isatty(STDERR_FILENO) != 1) return;
    for (const std::string& argument : arguments) {
      std::error_code error;
      const std::uintmax_t size = argument == "-" ? quiet_size : std::filesystem::file_size(argument, error);
      // A file whose size is unknown is left to the reader, which names the problem.
      if (!error && size >= quiet_size) shown_ = true;
    }
    if (!shown_) return;
    fmt::print(stderr, "loading {}...\n", describe(arguments));
    started_ = std::chrono::steady_clock::now();
  }

  void done(std::uint64_t samples) const {
    if (!shown_) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    fmt::print(stderr, "loaded {} samples in {:.1f} s\n", samples, elapsed.count());
  }

 private:
  static std::string describe(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1) return profile_source_name(arguments.front());
    return fmt::format("{} files", arguments.size());
  }

  bool shown_ = false;
  std::chrono::steady_clock::time_point started_;
};

// The clock rate of the inputs read so far, and the input that set it.
class SharedClock {
 public:
  // Checks the clock rate of the input `source` against the earlier ones'.
  void check(std::uint64_t clock_hz, const std::string& source) {
    if (!clock_hz_) {
      clock_hz_ = clock_hz;
      first_source_ = source;
      return;
    }
    if (*clock_hz_ == clock_hz) return;
    throw UsageError(fmt::format(
        "{} has a clock rate of {} Hz but {} has {} Hz: profiles read as one must share one clock rate",
        source, clock_hz, first_source_, *clock_hz_));
  }

 private:
  std::optional<std::uint64_t> clock_hz_;
  std::string first_source_;
};

// Opens a run of tiles given the clock rate of its input.
using OpenTileRun = std::function<quarn_package::TileRun&(std::uint64_t clock_hz)>;

// Reads every input once, in argument order, on up to `threads` threads,
// opening each run of tiles with `open_run`, in tile order; an input without
// tiles opens one run all the same. Checks that every input has the clock
// rate of the first, and returns the number of samples read.
std::uint64_t read_inputs(const std::vector<std::string>& arguments, unsigned threads,
                          const OpenTileRun& open_run) {
  SharedClock clock;
  std::uint64_t samples = 0;
  for (const std::string& argument : arguments) {
    const std::string source = profile_source_name(argument);
    const quarn_package::StreamOptions options{.threads = threads};
    bool opened = false;
    const quarn_package::OpenRun open = [&](std::size_t, std::uint64_t clock_hz) -> quarn_package::TileRun& {
      clock.check(clock_hz, source);
      opened = true;
      return open_run(clock_hz);
    };
    const quarn_package::StreamedProfile read =
        argument == "-" ? quarn_package::stream_profile(std::cin, source, options, open)
                        : quarn_package::stream_profile(argument, source, options, open);
    if (!opened) open(0, read.clock_hz);
    samples += read.sample_count;
  }
  return samples;
}

// Keeps the tiles of one run, moved out of the reader's batches.
class KeptRun final : public quarn_package::TileRun {
 public:
  void add(std::span<quarn_package::TileProfile> tiles) override {
    for (quarn_package::TileProfile& tile : tiles) tiles_.push_back(std::move(tile));
  }
  std::vector<quarn_package::TileProfile>& tiles() { return tiles_; }

 private:
  std::vector<quarn_package::TileProfile> tiles_;
};

// Hands the tiles of one run to a sink.
class SinkRun final : public quarn_package::TileRun {
 public:
  explicit SinkRun(TilesSink sink) : sink_(std::move(sink)) {}
  void add(std::span<quarn_package::TileProfile> tiles) override { sink_(tiles); }

 private:
  TilesSink sink_;
};

// Folds the tiles of one run into a partial query.
class FoldedRun final : public quarn_package::TileRun {
 public:
  explicit FoldedRun(quarn_profile::PartialQuery partial) : partial_(std::move(partial)) {}
  void add(std::span<quarn_package::TileProfile> tiles) override { partial_.add(tiles); }
  quarn_profile::PartialQuery& partial() { return partial_; }

 private:
  quarn_profile::PartialQuery partial_;
};

}  // namespace

std::string profile_source_name(const std::string& argument) {
  return argument == "-" ? std::string("standard input") : argument;
}

std::string profiles_display_name(const std::vector<std::string>& arguments) {
  std::string names;
  for (const std::string& argument : arguments) {
    if (!names.empty()) names += ", ";
    const std::string name = std::filesystem::path(argument).filename().string();
    names += argument == "-" ? profile_source_name(argument) : name.empty() ? argument : name;
  }
  return names;
}

unsigned available_cores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

unsigned parse_jobs(const std::string& text) {
  const std::uint64_t jobs = parse_count("--jobs", text, most_jobs);
  if (jobs == 0) throw UsageError("--jobs: 0 threads cannot read anything; give 1 or more");
  return static_cast<unsigned>(jobs);
}

const quarn_package::ProfileReport& load_input_profiles(const std::vector<std::string>& arguments,
                                                        unsigned jobs) {
  const Progress progress(arguments);
  quarn_package::ProfileReport report;
  std::deque<KeptRun> runs;
  const std::uint64_t samples = read_inputs(arguments, jobs, [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
    report.clock_hz = clock_hz;
    return runs.emplace_back();
  });
  for (KeptRun& run : runs) {
    if (report.tiles.empty()) {
      report.tiles = std::move(run.tiles());
    } else {
      for (quarn_package::TileProfile& tile : run.tiles()) report.tiles.push_back(std::move(tile));
    }
  }
  progress.done(samples);
  // Never freed, and reachable from this static until the process ends.
  static auto* const kept = new std::deque<quarn_package::ProfileReport>();
  return kept->emplace_back(std::move(report));
}

quarn_profile::PartialQuery stream_input_profiles(const std::vector<std::string>& arguments,
                                                  unsigned jobs, const QuestionForClock& question_for) {
  const Progress progress(arguments);
  std::optional<quarn_profile::Query> question;
  std::deque<FoldedRun> runs;
  const std::uint64_t samples = read_inputs(arguments, jobs, [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
    if (!question) question = question_for(clock_hz);
    return runs.emplace_back(quarn_profile::PartialQuery(*question, clock_hz));
  });
  // Every input opened a run, and there is at least one input.
  quarn_profile::PartialQuery whole = std::move(runs.front().partial());
  for (std::size_t run = 1; run < runs.size(); ++run) whole.merge(std::move(runs[run].partial()));
  progress.done(samples);
  return whole;
}

ProfileAnswer answer_profiles(const std::vector<std::string>& arguments, const QueryPlan& plan) {
  const std::string source = profile_source_name(arguments.front());
  ProfileAnswer answered;
  if (needs_whole_profile(plan)) {
    const quarn_package::ProfileReport& report = load_input_profiles(arguments, plan.jobs);
    answered.question = complete_query(plan, report, source);
    answered.answer = quarn_profile::query(report, answered.question);
    return answered;
  }
  const quarn_profile::PartialQuery whole = stream_input_profiles(arguments, plan.jobs, [&](std::uint64_t clock_hz) {
    answered.question = complete_query(plan, clock_hz, source);
    return answered.question;
  });
  answered.answer = whole.finish();
  return answered;
}

ProfileReadings::ProfileReadings(const std::vector<std::string>& arguments, unsigned jobs)
    : arguments_(arguments), jobs_(jobs) {}

std::uint64_t ProfileReadings::read(const OpenSink& open_sink, unsigned threads) {
  const bool first = readings_++ == 0;
  if (held_ == nullptr && std::find(arguments_.begin(), arguments_.end(), "-") != arguments_.end()) {
    held_ = &load_input_profiles(arguments_, jobs_);
  }
  if (held_ != nullptr) {
    open_sink(held_->clock_hz)(held_->tiles);
    return held_->clock_hz;
  }
  const std::optional<Progress> progress =
      first ? std::optional<Progress>(std::in_place, arguments_) : std::nullopt;
  std::uint64_t clock_rate = 0;
  std::deque<SinkRun> runs;
  const std::uint64_t samples = read_inputs(arguments_, threads, [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
    clock_rate = clock_hz;
    return runs.emplace_back(open_sink(clock_hz));
  });
  if (progress) progress->done(samples);
  return clock_rate;
}

}  // namespace quarn_cli
