// Reading the profiles a command works on: one file or several read as one
// profile (their tiles in argument order), "-" for standard input, on
// several threads for large files. Files read as one profile must share one
// clock rate.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_profile/partial.hpp"

namespace quarn_cli {

// Returns the name that messages use for a profile argument: the path, or
// "standard input" for "-".
std::string profile_source_name(const std::string& argument);

// Returns the names of the profile arguments without their folders, joined
// by ", ": what traces and reports are titled with.
std::string profiles_display_name(const std::vector<std::string>& arguments);

// Returns the number of cores this process may run on: the default of --jobs.
unsigned available_cores();

// Parses the value of --jobs: a whole number from 1 up. Throws UsageError.
unsigned parse_jobs(const std::string& text);

// Loads the profiles named on the command line as one report, reading each on
// up to `jobs` threads. When standard error is a terminal and an input is
// large or a stream, reports progress there. Throws quarn_package::ProfileError
// for a bad profile and UsageError when the clock rates differ. The report is
// kept until the process ends: a command exits right after its answer, and
// freeing millions of samples one by one takes a good part of the time that
// reading them did.
const quarn_package::ProfileReport& load_input_profiles(const std::vector<std::string>& arguments,
                                                        unsigned jobs);

// Makes the query once the profile's clock rate is known.
using QuestionForClock = std::function<quarn_profile::Query(std::uint64_t clock_hz)>;

// Answers a query over the profiles without holding them: each file is read a
// batch of tiles at a time on up to `jobs` threads, every thread folding its
// tiles into a partial query, and the partials are merged in tile order.
// `question_for` is called once, with the first file's clock rate. Returns the
// merged partial, holding every tile; throws as load_input_profiles does.
quarn_profile::PartialQuery stream_input_profiles(const std::vector<std::string>& arguments,
                                                  unsigned jobs, const QuestionForClock& question_for);

}  // namespace quarn_cli
