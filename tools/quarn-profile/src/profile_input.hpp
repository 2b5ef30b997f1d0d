// Reading the profile a command works on, from a file or standard input.
#pragma once

#include <string>

#include "quarn_package/profile.hpp"

namespace quarn_cli {

// Returns the name that messages use for the profile argument: the path, or
// "standard input" for "-".
std::string profile_source_name(const std::string& argument);

// Loads the profile named on the command line; "-" reads standard input. When
// standard error is a terminal and the input is large or a stream, reports
// progress there. Throws quarn_package::ProfileError for a bad profile. The
// profile is kept until the process ends: a command exits right after its
// answer, and freeing millions of samples one by one takes a good part of the
// time that reading them did.
const quarn_package::ProfileReport& load_input_profile(const std::string& argument);

}  // namespace quarn_cli
