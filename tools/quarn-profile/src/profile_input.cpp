#include "profile_input.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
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

// Reads one input, handing its runs of tiles to `open_run`.
quarn_package::StreamedProfile read_input(const std::string& argument, unsigned jobs,
                                          const quarn_package::OpenRun& open_run) {
  const std::string source = profile_source_name(argument);
  const quarn_package::StreamOptions options{.threads = jobs};
  if (argument == "-") return quarn_package::stream_profile(std::cin, source, options, open_run);
  return quarn_package::stream_profile(argument, source, options, open_run);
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
  SharedClock clock;
  std::uint64_t samples = 0;
  for (const std::string& argument : arguments) {
    std::deque<KeptRun> runs;
    const quarn_package::StreamedProfile read =
        read_input(argument, jobs, [&](std::size_t, std::uint64_t clock_hz) -> quarn_package::TileRun& {
          clock.check(clock_hz, profile_source_name(argument));
          report.clock_hz = clock_hz;
          return runs.emplace_back();
        });
    samples += read.sample_count;
    if (runs.empty()) {  // a profile without tiles may open no run
      clock.check(read.clock_hz, profile_source_name(argument));
      report.clock_hz = read.clock_hz;
    }
    for (KeptRun& run : runs) {
      if (report.tiles.empty()) {
        report.tiles = std::move(run.tiles());
      } else {
        for (quarn_package::TileProfile& tile : run.tiles()) report.tiles.push_back(std::move(tile));
      }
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
  SharedClock clock;
  std::optional<quarn_profile::Query> question;
  std::optional<quarn_profile::PartialQuery> whole;
  std::uint64_t samples = 0;
  for (const std::string& argument : arguments) {
    std::deque<FoldedRun> runs;
    const quarn_package::StreamedProfile read =
        read_input(argument, jobs, [&](std::size_t, std::uint64_t clock_hz) -> quarn_package::TileRun& {
          clock.check(clock_hz, profile_source_name(argument));
          if (!question) question = question_for(clock_hz);
          return runs.emplace_back(quarn_profile::PartialQuery(*question, clock_hz));
        });
    samples += read.sample_count;
    if (runs.empty()) {  // a profile without tiles may open no run
      clock.check(read.clock_hz, profile_source_name(argument));
      if (!question) question = question_for(read.clock_hz);
      runs.emplace_back(quarn_profile::PartialQuery(*question, read.clock_hz));
    }
    for (FoldedRun& run : runs) {
      if (whole) {
        whole->merge(std::move(run.partial()));
      } else {
        whole.emplace(std::move(run.partial()));
      }
    }
  }
  progress.done(samples);
  return std::move(*whole);  // every input added a run, and there is at least one input
}

}  // namespace quarn_cli
