// The one description of a question's options: for each, the command's flag,
// the keyword that the Python package and the local server take, the help,
// the kind of value, its default as a keyword and where QuestionTexts holds
// it. The command's flags (every command that asks a question), the Python
// package's keywords and the server's parameters are all made from this
// table, so that an option added here reaches them all, checked and worded
// alike.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_query_input/question_plan.hpp"

namespace quarn_query_input {

// Which questions take an option.
enum class OptionUse {
  Filter,   // which samples count: every question
  Shape,    // the rows of an answer: every question but the command's export
  Listing,  // the longest samples: query, report, Python and the server
  Reading,  // how the profiles are read: the command and Python, not the server
};

// How a value is written, for the conversions of the Python package.
enum class OptionValue {
  Word,         // a word of a name table: group_by, sort_by, kind
  Text,         // any text: kernel, operation_contains
  Numbers,      // numbers and ranges such as 0-63,128
  Metadata,     // NAME or NAME=VALUE
  Instant,      // cycles or a time with a unit
  Count,        // a whole number
  Switch,       // true or false
  Percentages,  // such as 50,99.9
};

// Where QuestionTexts holds an option's value.
using OptionField =
    std::variant<std::string QuestionTexts::*, std::optional<std::string> QuestionTexts::*,
                 std::vector<std::string> QuestionTexts::*, bool QuestionTexts::*,
                 std::optional<quarn_profile::StepKind> QuestionTexts::*>;

struct QuestionOption {
  std::string_view flag;       // the command's: "--group-by"
  std::string_view keyword;    // Python's and the server's: "group_by"
  std::string_view type_name;  // the value in the command's help: "GROUP"; none for a switch
  std::string_view help;       // the command's help
  OptionUse use;
  OptionValue value;
  OptionField field;
  // The default as a keyword spells it ("kernel", "0", "false"); empty when
  // the option is simply not given.
  std::string_view default_text;
  int help_place;  // its place among the command's flags, which the help lists in this order

  // True when the option may be given more than once, each value adding to
  // the others (tile and phase lists, metadata filters).
  bool repeatable() const {
    return std::holds_alternative<std::vector<std::string> QuestionTexts::*>(field);
  }
};

// Every option, in the order of quarn.query's signature but for the reading
// options, which come last.
std::span<const QuestionOption> question_options();

// The options of a question itself, without the reading ones: the keywords of
// the local server.
std::span<const QuestionOption> question_keywords();

// Returns the row of question_keywords() named `keyword`, or null.
const QuestionOption* find_question_keyword(std::string_view keyword);

// Stores `value`, given as text, into `texts`: a repeatable option adds it to
// the list. The kind is checked here, through its name table, and a switch
// must be "true" or "false" (UsageError naming the keyword); every other
// value is stored as it is, for plan_question to check.
void store_option(const QuestionOption& option, QuestionTexts& texts, const std::string& value);

}  // namespace quarn_query_input
