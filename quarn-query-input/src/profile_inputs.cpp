/*
 * Reads one or more profiles as if they were one, either keeping their tiles as columns or folding
 * them into a partial query answer. For columns, read_inputs streams the arguments in order, holds
 * them to one shared clock rate and asks its caller for a run to fill. For folding, fold_inputs
 * hands three callbacks to fold_read_runs and builds the question only when the first run opens,
 * because it depends on the clock rate. Both ways report the number of samples read.
 */
#include "quarn_query_input/profile_inputs.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <span>
#include <thread>

#include "quarn_package/profile_json.hpp"
#include "quarn_profile/query_scope.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/fold_runs.hpp"
#include "quarn_query_input/numbers.hpp"

namespace quarn_query_input {
namespace {

// More reading threads than this gain nothing and only cost memory.
constexpr std::uint64_t most_jobs = 256;

// Keeps the tiles of one run as columns.
class KeptColumns final : public quarn_package::ColumnTileRun {
 public:
  void add_columns(const quarn_package::ProfileColumns& tiles) override { columns_.append(tiles); }
  quarn_package::ProfileColumns& columns() { return columns_; }

 private:
  quarn_package::ProfileColumns columns_;
};

}  // namespace

std::string profile_source_name(const std::string& argument) {
  return argument == "-" ? std::string("standard input") : argument;
}

void require_profiles(const std::vector<std::string>& arguments, std::string_view option) {
  if (!arguments.empty()) return;
  const std::string_view problem = "no profile to read; give one or more files";
  throw UsageError(option.empty() ? std::string(problem) : fmt::format("{}: {}", option, problem));
}

// Counts the cores this process may run on, which can be fewer than the machine has. If the
// affinity call fails, the hardware count is used; that may be 0 when unknown, so the result is
// raised to at least 1.
unsigned available_cores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// parse_count enforces the upper limit of 256, which also makes the narrowing cast lossless. Zero
// passes that check and needs its own message.
unsigned parse_jobs(std::string_view option, const std::string& text) {
  const std::uint64_t jobs = parse_count(option, text, most_jobs);
  if (jobs == 0) {
    throw UsageError(fmt::format("{}: 0 threads cannot read anything; give 1 or more", option));
  }
  return static_cast<unsigned>(jobs);
}

// The first call records the rate and its source; later calls must match it exactly. Keeping the
// source lets the error name both profiles.
void SharedClock::check(std::uint64_t clock_hz, const std::string& source) {
  if (!clock_hz_) {
    clock_hz_ = clock_hz;
    first_source_ = source;
    return;
  }
  if (*clock_hz_ == clock_hz) return;
  throw quarn_package::ProfileError(
      fmt::format("{} has a clock rate of {} Hz but {} has {} Hz: profiles read as one must share "
                  "one clock rate",
                  source, clock_hz, first_source_, *clock_hz_));
}

// True means that the summary alone shows no sample of the chunk can match, so it need not be
// read. False promises nothing: each filter is tested separately, so a chunk with the right tile
// and the right kernel on different samples is still read.
bool rules_out_chunk(const quarn_profile::Query& query, const quarn_package::ChunkSummary& chunk) {
  const quarn_profile::QueryScope scope(query);
  const auto admitted = [&](std::uint32_t tile) { return scope.admits_tile(tile); };
  // none_of is true for an empty list, so without the restricts_tiles test a chunk listing no
  // tiles would be ruled out even when the question has no tile filter. The kernel and operation
  // tests are guarded in the same way.
  if (scope.restricts_tiles() && std::none_of(chunk.tiles.begin(), chunk.tiles.end(), admitted)) {
    return true;
  }
  // When the texts are not listed, the kernel and operation lists prove nothing, so the chunk has
  // to be read.
  if (!chunk.texts_listed) return false;
  const auto kernel_admitted = [&](const std::string& kernel) {
    return scope.admits_kernel(kernel);
  };
  if (scope.restricts_kernel() &&
      std::none_of(chunk.kernels.begin(), chunk.kernels.end(), kernel_admitted)) {
    return true;
  }
  const auto operation_admitted = [&](const std::string& operation) {
    return scope.admits_operation(operation);
  };
  return scope.restricts_operation() &&
         std::none_of(chunk.operations.begin(), chunk.operations.end(), operation_admitted);
}

// Returns the sum of the sample counts of the arguments. The clock lives for one call, so rates
// are compared within a call and not between calls. An empty argument list opens no run and
// returns 0.
std::uint64_t read_inputs(const std::vector<std::string>& arguments, unsigned threads,
                          const OpenTileRun& open_run,
                          const std::function<bool(const quarn_package::ChunkSummary&)>& skip_chunk,
                          ChunkRange chunks) {
  SharedClock clock;
  std::uint64_t samples = 0;
  for (const std::string& argument : arguments) {
    const std::string source = profile_source_name(argument);
    const quarn_package::StreamOptions options{.threads = threads,
                                               .skip_chunk = skip_chunk,
                                               .first_chunk = chunks.first,
                                               .end_chunk = chunks.end};
    bool opened = false;
    const quarn_package::OpenRun open = [&](std::size_t,
                                            std::uint64_t clock_hz) -> quarn_package::TileRun& {
      // The rate is checked before the caller's open_run, so a profile with a different clock rate
      // never gets a run.
      clock.check(clock_hz, source);
      opened = true;
      return open_run(clock_hz);
    };
    const quarn_package::StreamedProfile read =
        argument == "-" ? quarn_package::stream_profile(std::cin, source, options, open)
                        : quarn_package::stream_profile(argument, source, options, open);
    // If streaming opened no run, one is opened here. The clock rate is still checked and the
    // caller still gets a run for that profile, though an empty one.
    if (!opened) open(0, read.clock_hz);
    samples += read.sample_count;
  }
  return samples;
}

std::vector<quarn_package::ProfileColumns> load_input_column_runs(
    const std::vector<std::string>& arguments, unsigned jobs, std::uint64_t& samples) {
  std::uint64_t clock_rate = 0;
  // A deque keeps references to its elements valid while it grows at the end. A vector could move
  // earlier runs and leave the references handed to the reader dangling.
  std::deque<KeptColumns> runs;
  samples = read_inputs(arguments, jobs, [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
    // Overwritten for each run, but read_inputs has already checked that the rates are equal, so
    // the last one holds for them all.
    clock_rate = clock_hz;
    return runs.emplace_back();
  });
  std::vector<quarn_package::ProfileColumns> columns;
  columns.reserve(runs.size());
  for (KeptColumns& run : runs) {
    columns.push_back(std::move(run.columns()));
    columns.back().set_clock_hz(clock_rate);
  }
  // Guarantees at least one element, which load_input_columns relies on when it takes the front.
  if (columns.empty()) columns.emplace_back();
  return columns;
}

quarn_package::ProfileColumns load_input_columns(const std::vector<std::string>& arguments,
                                                 unsigned jobs, std::uint64_t& samples) {
  std::vector<quarn_package::ProfileColumns> runs =
      load_input_column_runs(arguments, jobs, samples);
  quarn_package::ProfileColumns columns = std::move(runs.front());
  for (std::size_t run = 1; run < runs.size(); ++run) {
    columns.append(runs[run]);
    // Drops each run once it has been appended, so the copied columns are not held twice until the
    // end.
    runs[run] = quarn_package::ProfileColumns();
  }
  return columns;
}

FoldedInputs fold_inputs(const std::vector<std::string>& arguments, unsigned jobs,
                         const QuestionForClock& question_for, ChunkRange chunks) {
  require_profiles(arguments);
  std::optional<quarn_profile::Query> question;
  std::uint64_t clock_rate = 0;
  const ReadFold<quarn_profile::PartialQuery> fold{
      .open =
          [&](std::uint64_t clock_hz) {
            // Only the first opened run builds the question; later runs start their partial
            // answers from the same one.
            if (!question) {
              question = question_for(clock_hz);
              clock_rate = clock_hz;
            }
            return quarn_profile::PartialQuery(*question, clock_hz);
          },
      .rules_out =
          [&](const quarn_package::ChunkSummary& chunk) {
            // Reads the question without testing it, so a run must have been opened before a chunk
            // is offered here.
            return rules_out_chunk(*question, chunk);
          },
      .skipped =
          [](quarn_profile::PartialQuery& partial, const quarn_package::ChunkSummary& chunk) {
            // A skipped chunk still counts: its tiles, samples and cycles are added as unmatched
            // from the summary, so skipping does not lose them from the totals.
            partial.add_unmatched(chunk.tile_count, chunk.sample_count, chunk.span_cycles);
          }};
  std::uint64_t samples = 0;
  // The callbacks capture local variables by reference, which works because the fold finishes
  // before this function returns. The call also fills in samples and, through the open callback,
  // clock_rate.
  quarn_profile::PartialQuery whole = fold_read_runs(arguments, jobs, fold, samples, chunks);
  return {.partial = std::move(whole), .clock_hz = clock_rate, .samples = samples};
}

}  // namespace quarn_query_input
