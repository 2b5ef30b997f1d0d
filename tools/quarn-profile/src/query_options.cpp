#include "query_options.hpp"

#include <algorithm>

#include "quarn_cli/choices.hpp"
#include "quarn_cli/errors.hpp"
#include "quarn_cli/profile_inputs.hpp"

namespace quarn_cli {
namespace {

constexpr Choices<Format, 3> format_choices = {{
    {"table", Format::Table},
    {"json", Format::Json},
    {"csv", Format::Csv},
}};

}  // namespace

QueryPlan plan_query(const QueryArguments& arguments) {
  QueryPlan plan;
  // The format first, then the question's options, in the order the command has always checked
  // them.
  plan.format = choose("--format", arguments.format, format_choices);
  static_cast<QuestionPlan&>(plan) = plan_question(arguments);
  plan.jobs = arguments.jobs ? parse_jobs("--jobs", *arguments.jobs) : available_cores();
  if (std::count(arguments.profiles.begin(), arguments.profiles.end(), "-") > 1)
    throw UsageError("standard input (-) can be read only once");
  return plan;
}

}  // namespace quarn_cli
