// The keyword options of quarn.query and quarn.partial, checked and converted
// by the command's own code (quarn_cli/question_plan.hpp), so that they take
// the same values and fail with the same messages, naming the option as
// Python spells it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn_cli/question_plan.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_python {

// How messages name the options: the keywords of quarn.query.
inline constexpr quarn_cli::OptionNames option_names{
    .group_by = "group_by",
    .sort_by = "sort_by",
    .kind = "kind",
    .tiles = "tiles",
    .phases = "phases",
    .at = "at",
    .limit = "limit",
    .samples = "sample_limit",
    .from = "from_",
    .to = "to",
    .clip = "clip",
    .percentiles = "percentiles",
};

// The checked options of one question.
struct Options {
  quarn_cli::QuestionPlan plan;
  unsigned jobs = 1;  // threads that read each file
};

// Checks the option values, given as the command's texts, and adds the
// metadata filters in their order (Python takes pairs as well as texts, so
// they arrive as filters, the texts split by quarn_cli::parse_metadata).
// Throws quarn_cli::UsageError naming the option.
Options make_options(const quarn_cli::QuestionTexts& texts,
                     std::vector<quarn_profile::MetadataFilter> metadata,
                     const std::optional<std::string>& jobs);

}  // namespace quarn_python
