// The keyword options of quarn.query and quarn.partial, checked and converted
// by the command's own code (quarn_query_input/question_plan.hpp), so that they take
// the same values and fail with the same messages, naming the option as
// Python spells it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn_profile/query.hpp"
#include "quarn_query_input/question_keywords.hpp"
#include "quarn_query_input/question_plan.hpp"

namespace quarn_python {

// How messages name the options: the keywords of quarn.query.
inline constexpr quarn_query_input::OptionNames option_names = quarn_query_input::keyword_names;

// The checked options of one question.
struct Options {
  quarn_query_input::QuestionPlan plan;
  unsigned jobs = 1;  // threads that read each file
};

// Checks the option values, given as the command's texts, and adds the
// metadata filters in their order (Python takes pairs as well as texts, so
// they arrive as filters, the texts split by quarn_query_input::parse_metadata).
// Throws quarn_query_input::UsageError naming the option.
Options make_options(const quarn_query_input::QuestionTexts& texts,
                     std::vector<quarn_profile::MetadataFilter> metadata,
                     const std::optional<std::string>& jobs);

}  // namespace quarn_python
