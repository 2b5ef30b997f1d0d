#include "comparison_report.hpp"

#include <filesystem>

#include "command_inputs.hpp"
#include "comparison_input.hpp"
#include "output.hpp"
#include "quarn_pictures/html_comparison.hpp"

namespace quarn_cli {
namespace {

// Labels a profile on the page by its file name, without its folders.
std::string page_name(const std::string& argument) {
  if (argument == "-") return quarn_query_input::profile_source_name(argument);
  const std::string name = std::filesystem::path(argument).filename().string();
  return name.empty() ? argument : name;
}

}  // namespace

void run_comparison_report(const quarn_query_input::QuestionTexts& arguments,
                           const std::string& base, const std::string& fresh) {
  const ComparisonPlan plan = plan_comparison(arguments, base, fresh);
  ProfileComparison compared = compare_profiles(plan, base, fresh);
  quarn_compare::keep_first_rows(compared.comparison, plan.limit);
  // The page describes the query as typed, limit included.
  compared.question.limit = plan.limit;
  write_output(arguments.output, [&](std::ostream& out) {
    quarn_pictures::write_html_comparison(out, compared.comparison, compared.question,
                                          page_name(base), page_name(fresh));
  });
}

}  // namespace quarn_cli
