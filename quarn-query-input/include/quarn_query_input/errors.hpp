// The kinds of failure the program tells apart, because they exit with
// different statuses: a command line or input that the user must fix (2),
// anything else that went wrong, such as a full disk (1), and a comparison
// whose figures grew past the threshold that the user set (3).
#pragma once

#include <stdexcept>

namespace quarn_query_input {

// A bad option value or a bad input; what() names the option or file and the problem.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure to write the results; what() names the destination and the cause.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by `diff --fail-above` after its output is written in full; what()
// holds the lines for standard error, one per group that grew too much.
class RegressionFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quarn_query_input
