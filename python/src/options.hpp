// The keyword options of quarn.query and quarn.partial, checked and converted
// by the command's own code (quarn_query_input/question_plan.hpp), so that they take
// the same values and fail with the same messages, naming the option as
// Python spells it.
#pragma once

#include <vector>

#include "quarn_profile/query.hpp"
#include "quarn_query_input/question_plan.hpp"

namespace quarn_python {

// Checks the option values, given as the command's texts, in messages named
// as the keywords of quarn.query, and adds the
// metadata filters in their order (Python takes pairs as well as texts, so
// they arrive as filters, the texts split by quarn_query_input::parse_metadata).
// Throws quarn_query_input::UsageError naming the option.
quarn_query_input::QuestionPlan make_options(const quarn_query_input::QuestionTexts& texts,
                                             std::vector<quarn_profile::MetadataFilter> metadata);

}  // namespace quarn_python
