/*
 * Plans a question with the keyword names for its messages, then moves the given metadata filters
 * behind any the plan already holds, in their order.
 */
#include "options.hpp"

#include <utility>

namespace quarn_python {

quarn_query_input::QuestionPlan make_options(const quarn_query_input::QuestionTexts& texts,
                                             std::vector<quarn_profile::MetadataFilter> metadata) {
  quarn_query_input::QuestionPlan plan =
      quarn_query_input::plan_question(texts, quarn_query_input::keyword_names());
  for (quarn_profile::MetadataFilter& filter : metadata)
    plan.query.metadata.push_back(std::move(filter));
  return plan;
}

}  // namespace quarn_python
