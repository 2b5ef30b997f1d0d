/*
 * Turns the typed options of a query into a checked plan: the shared question first, then the
 * thread count, with all cores as the default, and the rule on standard input.
 */
#include "query_options.hpp"

#include <algorithm>

#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/profile_inputs.hpp"

namespace quarn_cli {
QueryPlan plan_query(const QueryArguments& arguments) {
  QueryPlan plan;
  plan.format = arguments.format;
  // Assigns the base part alone, so the format set above stays.
  static_cast<quarn_query_input::QuestionPlan&>(plan) = quarn_query_input::plan_question(arguments);
  plan.jobs = arguments.jobs ? quarn_query_input::parse_jobs("--jobs", *arguments.jobs)
                             : quarn_query_input::available_cores();
  if (std::count(arguments.profiles.begin(), arguments.profiles.end(), "-") > 1)
    throw quarn_query_input::UsageError("standard input (-) can be read only once");
  return plan;
}

}  // namespace quarn_cli
