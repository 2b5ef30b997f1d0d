/*
 * Runs one query on two profiles and lines the answers up group by group. plan_comparison comes
 * first: it checks the options and sets the limit aside in the plan. compare_profiles then answers
 * the plan's query on base and on fresh, one after the other, and joins the two answers. The
 * caller applies the plan's limit last, to the joined rows.
 */
#include "comparison_input.hpp"

#include <algorithm>
#include <utility>

#include "command_inputs.hpp"
#include "quarn_query_input/errors.hpp"

namespace quarn_cli {

ProfileAnswer answer_for_profile(const std::string& argument,
                                 const quarn_query_input::QuestionPlan& plan) {
  return answer_profiles({argument}, plan);
}

ComparisonPlan plan_comparison(const quarn_query_input::QuestionTexts& arguments,
                               const std::string& base, const std::string& fresh) {
  ComparisonPlan plan{.query = quarn_query_input::plan_question(arguments)};
  if (arguments.samples) {
    throw quarn_query_input::UsageError(
        "--samples: a comparison lists no samples; ask query or report about one profile for them");
  }
  if (base == "-" && fresh == "-") {
    throw quarn_query_input::UsageError(
        "both profiles are '-', but standard input can be read only once; name at least one file");
  }
  plan.limit = plan.query.query.limit;
  // Cut to ten rows each, the two sides could keep different groups, and a group present in both
  // would look added or removed.
  plan.query.query.limit.reset();
  return plan;
}

ProfileComparison compare_profiles(const ComparisonPlan& plan, const std::string& base,
                                   const std::string& fresh) {
  ProfileAnswer base_side = answer_for_profile(base, plan.query);
  ProfileAnswer new_side = answer_for_profile(fresh, plan.query);
  const quarn_profile::Query& question = plan.query.query;
  ProfileComparison compared{.question = std::move(base_side.question),
                             .comparison = quarn_compare::compare_answers(
                                 std::move(base_side.answer), std::move(new_side.answer),
                                 question.sort_by, question.sort_percentile)};
  // compare_answers is not told about the reversal, so the joined rows are turned round here,
  // before a caller cuts them: with rows 9, 5, 2 and a limit of 1, the row kept is 2.
  if (question.reverse) {
    std::reverse(compared.comparison.groups.begin(), compared.comparison.groups.end());
  }
  return compared;
}

}  // namespace quarn_cli
