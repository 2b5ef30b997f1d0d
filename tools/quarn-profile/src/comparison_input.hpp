// The two answers that `diff` and `report --compare` line up: the same query,
// answered on a base profile and on a new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_inputs.hpp"
#include "quarn_compare/comparison.hpp"
#include "quarn_profile/query.hpp"
#include "quarn_query_input/question_plan.hpp"

namespace quarn_cli {

// Reads the profile named on the command line ("-" for standard input),
// completes the plan's query for it and answers it, streaming. Throws as
// answer_profiles does.
ProfileAnswer answer_for_profile(const std::string& argument,
                                 const quarn_query_input::QuestionPlan& plan);

// A checked comparison: the query both sides run, which has no limit, since
// the limit cuts the lined-up rows instead.
struct ComparisonPlan {
  quarn_query_input::QuestionPlan query;
  std::optional<std::uint64_t> limit;
};

// Checks the query options for a comparison of the profiles `base` and
// `fresh`. Throws UsageError for any bad option value, for --samples (a
// comparison lists no samples) and for both profiles read from standard input.
ComparisonPlan plan_comparison(const quarn_query_input::QuestionTexts& arguments,
                               const std::string& base, const std::string& fresh);

// Both answers lined up, in the order of the query's --sort-by, every row
// kept; `question` is the base profile's completed query, for describing it.
struct ProfileComparison {
  quarn_profile::Query question;
  quarn_compare::Comparison comparison;
};

ProfileComparison compare_profiles(const ComparisonPlan& plan, const std::string& base,
                                   const std::string& fresh);

}  // namespace quarn_cli
