// Reading the profiles a command works on (quarn_query_input/profile_inputs.hpp),
// with progress on a terminal, and read more than once for the pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/partial.hpp"
#include "quarn_query_input/profile_inputs.hpp"
#include "quarn_query_input/question_plan.hpp"

namespace quarn_cli {

// Returns the names of the profile arguments without their folders, joined
// by ", ": what traces and reports are titled with.
std::string profiles_display_name(const std::vector<std::string>& arguments);

// Loads the profiles named on the command line as one profile's columns,
// reading each on up to `jobs` threads. When standard error is a terminal and
// an input is large or a stream, reports progress there. Throws
// quarn_package::ProfileError for a bad profile or when the clock rates
// differ. The columns are kept until the process ends: a command exits right
// after its answer.
const quarn_package::ProfileColumns& hold_input_profiles(const std::vector<std::string>& arguments,
                                                         unsigned jobs);

// A plan's query completed for a profile, and the engine's answer to it.
struct ProfileAnswer {
  quarn_profile::Query question;
  quarn_profile::QueryReport answer;
};

// Answers the plan's query over the profiles while they stream past, a batch
// of tiles at a time: no filter needs the profile whole. Throws as
// hold_input_profiles and complete_query do.
ProfileAnswer answer_profiles(const std::vector<std::string>& arguments,
                              const quarn_query_input::QuestionPlan& plan);

// Answers a query over the profiles without holding them: each file is read a
// batch of tiles at a time on up to `jobs` threads, every thread folding its
// tiles into a partial query, and the partials are merged in tile order.
// `question_for` is called once, with the first file's clock rate. Returns the
// merged partial, holding every tile; throws as hold_input_profiles does.
quarn_profile::PartialQuery stream_input_profiles(
    const std::vector<std::string>& arguments, unsigned jobs,
    const quarn_query_input::QuestionForClock& question_for);

// Takes the tiles of one run of a reading, a batch at a time, in order, in
// the form the reader made them, never converted: a compact file's batches
// as columns, a JSON file's as records, standard input held as columns.
struct TilesSink {
  std::function<void(std::span<const quarn_package::TileProfile>)> records;
  std::function<void(const quarn_package::ProfileColumns&)> columns;
};

// A sink whose `take` accepts both forms (a generic lambda, say).
template <typename Take>
TilesSink sink_of(Take take) {
  return TilesSink{.records = take, .columns = take};
}
// Returns the sink of the next run of a reading, in tile order; runs may then
// be read on different threads at the same time.
using OpenSink = std::function<TilesSink(std::uint64_t clock_hz)>;

// Profiles that a command reads more than once without holding them: files
// are read again for every reading. Standard input, which can be read only
// once, is loaded whole as columns by the first reading and read from memory
// after.
class ProfileReadings {
 public:
  ProfileReadings(const std::vector<std::string>& arguments, unsigned jobs);

  // Reads the profiles once more on up to `threads` threads (1: one run per
  // file, in order). Returns their clock rate; throws as hold_input_profiles.
  std::uint64_t read(const OpenSink& open_sink, unsigned threads);

 private:
  const std::vector<std::string>& arguments_;
  unsigned jobs_;
  int readings_ = 0;
  const quarn_package::ProfileColumns* held_ = nullptr;
};

// Answers the plan's query over one reading of `readings`: every run folds
// its tiles into a partial query, and the partials are merged in tile order.
// `source` names the profile in messages.
ProfileAnswer answer_reading(ProfileReadings& readings, const quarn_query_input::QuestionPlan& plan,
                             const std::string& source);

}  // namespace quarn_cli
