// Reading the profiles that a query works on: one file or several read as one
// profile (their tiles in the given order), "-" for standard input, on
// several threads for large files. Files read as one profile must share one
// clock rate. Shared by the command and the Python package.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_stream.hpp"
#include "quarn_profile/partial.hpp"

namespace quarn_query_input {

// Returns the name that messages use for a profile argument: the path, or
// "standard input" for "-".
std::string profile_source_name(const std::string& argument);

// Throws UsageError when `arguments` names no profile: "no profile to read;
// give one or more files", after "`option`: " when the caller names one.
void require_profiles(const std::vector<std::string>& arguments, std::string_view option = {});

// Returns the number of cores this process may run on: the default of --jobs.
unsigned available_cores();

// Parses a number of reading threads: a whole number from 1 to 256. Throws
// UsageError naming `option`.
unsigned parse_jobs(std::string_view option, const std::string& text);

// The clock rate of the inputs read so far, and the input that set it.
class SharedClock {
 public:
  // Checks the clock rate of the input `source` against the earlier ones'.
  // Throws quarn_package::ProfileError naming both inputs and both rates.
  void check(std::uint64_t clock_hz, const std::string& source);

 private:
  std::optional<std::uint64_t> clock_hz_;
  std::string first_source_;
};

// A run of chunks of a compact file, numbered from 0 (quarn_package::StreamOptions::first_chunk
// and end_chunk); the default is the whole of any profile.
struct ChunkRange {
  std::uint64_t first = 0;
  std::uint64_t end = UINT64_MAX;
};

// Opens a run of tiles given the clock rate of its input.
using OpenTileRun = std::function<quarn_package::TileRun&(std::uint64_t clock_hz)>;

// Reads every input once, in order, on up to `threads` threads, opening each
// run of tiles with `open_run`, in tile order; an input without tiles opens
// one run all the same. Checks that every input has the clock rate of the
// first, and returns the number of samples read. Throws
// quarn_package::ProfileError for an input that is missing or invalid.
// `skip_chunk`, when given, rules out chunks of compact files by their index
// entries (quarn_package::StreamOptions::skip_chunk); their runs' skip() stands
// in for their tiles. `chunks` reads only those chunks of each input, which must then be compact
// files.
std::uint64_t read_inputs(
    const std::vector<std::string>& arguments, unsigned threads, const OpenTileRun& open_run,
    const std::function<bool(const quarn_package::ChunkSummary&)>& skip_chunk = {},
    ChunkRange chunks = {});

// True when no sample of a chunk with this summary can pass the query's tile,
// kernel or operation filter, so that the chunk need not be read.
bool rules_out_chunk(const quarn_profile::Query& query, const quarn_package::ChunkSummary& chunk);

// Reads the inputs whole into one profile's columns, their tiles in order.
quarn_package::ProfileColumns load_input_columns(const std::vector<std::string>& arguments,
                                                 unsigned jobs, std::uint64_t& samples);
// The same, left as the runs of tiles that the reading threads filled, in
// order (at least one, each with the clock rate): held apart, they can be
// answered on several threads, and are never copied into one.
std::vector<quarn_package::ProfileColumns> load_input_column_runs(
    const std::vector<std::string>& arguments, unsigned jobs, std::uint64_t& samples);

// Makes the query once the profile's clock rate is known.
using QuestionForClock = std::function<quarn_profile::Query(std::uint64_t clock_hz)>;

// A query folded over inputs that were never held whole.
struct FoldedInputs {
  quarn_profile::PartialQuery partial;  // holds every tile, in order
  std::uint64_t clock_hz = 0;
  std::uint64_t samples = 0;
};

// Answers a query over the inputs without holding them: each is read a batch
// of tiles at a time on up to `jobs` threads, every thread folding its tiles
// into a partial query, and the partials are merged in tile order.
// `question_for` is called once, with the first input's clock rate. Throws as
// read_inputs does, and what `question_for` throws. `chunks` as for read_inputs.
FoldedInputs fold_inputs(const std::vector<std::string>& arguments, unsigned jobs,
                         const QuestionForClock& question_for, ChunkRange chunks = {});

}  // namespace quarn_query_input
