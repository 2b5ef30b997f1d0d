// The options of a question by their keyword names, as the Python package
// spells them: one row per keyword with the function that stores a value
// given as text into QuestionTexts. The Python package's keyword setters and
// the local server's parameters both go through this table, so that an option
// added here reaches both, checked and worded alike.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quarn_query_input/question_plan.hpp"

namespace quarn_query_input {

// How messages name the options when they are given by keyword.
inline constexpr OptionNames keyword_names{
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

struct QuestionKeyword {
  std::string_view name;
  // True when the keyword may be given more than once, each value adding to
  // the others (tile and phase lists, metadata filters).
  bool repeatable = false;
  // Stores `value` into `texts`. The kind is checked here, through its name
  // table, and a switch must be "true" or "false" (UsageError naming the
  // keyword); every other value is stored as it is, for plan_question to check.
  void (*store)(QuestionTexts& texts, const std::string& value) = nullptr;
};

// Every keyword of a question, in the order of quarn.query's signature.
std::span<const QuestionKeyword> question_keywords();

// Returns the row named `name`, or null.
const QuestionKeyword* find_question_keyword(std::string_view name);

}  // namespace quarn_query_input
