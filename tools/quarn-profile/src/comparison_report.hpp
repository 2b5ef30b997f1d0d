// `quarn-profile report BASE --compare NEW`: the comparison as an HTML page.
#pragma once

#include <string>

#include "quarn_query_input/question_plan.hpp"

namespace quarn_cli {

// Answers the query of `arguments` on both profiles and writes the comparison
// page to `arguments.output`. Throws as `diff` does.
void run_comparison_report(const quarn_query_input::QuestionTexts& arguments,
                           const std::string& base, const std::string& fresh);

}  // namespace quarn_cli
