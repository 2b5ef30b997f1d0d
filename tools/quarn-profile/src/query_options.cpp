#include "query_options.hpp"

#include <algorithm>

#include "quarn_cli/errors.hpp"
#include "quarn_cli/profile_inputs.hpp"

namespace quarn_cli {
QueryPlan plan_query(const QueryArguments& arguments) {
  QueryPlan plan;
  plan.format = arguments.format;
  static_cast<QuestionPlan&>(plan) = plan_question(arguments);
  plan.jobs = arguments.jobs ? parse_jobs("--jobs", *arguments.jobs) : available_cores();
  if (std::count(arguments.profiles.begin(), arguments.profiles.end(), "-") > 1)
    throw UsageError("standard input (-) can be read only once");
  return plan;
}

}  // namespace quarn_cli
