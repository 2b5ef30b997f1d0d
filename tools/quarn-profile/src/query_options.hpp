// The query command's options as typed, and their conversion into a Query
// (quarn_cli/question_plan.hpp) plus the command's own: the format, the
// number of reading threads and the profile arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats.hpp"
#include "quarn_query_input/question_plan.hpp"

namespace quarn_cli {

// The option values exactly as given on the command line.
struct QueryArguments : quarn_query_input::QuestionTexts {
  std::vector<std::string> profiles;  // read as one profile, in this order
  std::optional<std::string> jobs;
  std::string output;
  Format format = Format::Table;
};

// The checked options: a query lacking only its tiles, phases and instant.
struct QueryPlan : quarn_query_input::QuestionPlan {
  Format format = Format::Table;
  unsigned jobs = 1;  // threads that read and fold the profile
};

// Checks every option value and the profile arguments ("-" at most once).
// Throws UsageError naming the option and the value.
QueryPlan plan_query(const QueryArguments& arguments);

}  // namespace quarn_cli
