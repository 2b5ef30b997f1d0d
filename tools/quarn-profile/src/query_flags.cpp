/*
 * Registers a question's options with CLI11 from the table in question_options. add_query_options
 * picks the rows that in_set allows for a command, sorts them by help_place and hands them to
 * add_flag_of, where std::visit lets the type of the row's member pointer choose the FlagOf
 * overload. What the user types lands in the QuestionTexts during parsing. CLI11 keeps references
 * to that object, so it must outlive the parse.
 */
#include "query_flags.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "choice_option.hpp"
#include "command_parts.hpp"
#include "quarn_answers/names.hpp"
#include "quarn_query_input/question_options.hpp"

namespace quarn_cli {
namespace {

using quarn_query_input::OptionUse;
using quarn_query_input::QuestionOption;
using quarn_query_input::QuestionTexts;

// Adds one option of the table, in the CLI11 form its field needs.
struct FlagOf {
  CLI::App& command;
  const QuestionOption& option;
  QuestionTexts& texts;

  std::string flag() const { return std::string(option.flag); }
  std::string help() const { return std::string(option.help); }
  std::string type() const { return std::string(option.type_name); }

  void operator()(std::string QuestionTexts::*field) const {
    command.add_option(flag(), texts.*field, help())->type_name(type());
  }
  // Stores the value into an optional string, so that "given but empty"
  // differs from "not given".
  void operator()(std::optional<std::string> QuestionTexts::*field) const {
    // The lambda runs during parsing, when this FlagOf is gone, so it captures a reference to the
    // field and not `this`.
    std::optional<std::string>& target = texts.*field;
    command
        .add_option_function<std::string>(
            flag(), [&target](const std::string& value) { target = value; }, help())
        ->type_name(type());
  }
  // With --tile 3 --tile 5 the vector ends as 3, 5, because take_all keeps the values of repeated
  // options.
  void operator()(std::vector<std::string> QuestionTexts::*field) const {
    // One value per occurrence, so that "--tile 3 run.json" leaves the profile positional.
    command.add_option(flag(), texts.*field, help())
        ->type_size(1)
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all()
        ->type_name(type());
  }
  void operator()(bool QuestionTexts::*field) const {
    command.add_flag(flag(), texts.*field, help());
  }
  void operator()(std::optional<quarn_profile::StepKind> QuestionTexts::*field) const {
    std::optional<quarn_profile::StepKind>& target = texts.*field;
    with_choices(
        command.add_option_function<quarn_profile::StepKind>(
            flag(), [&target](const quarn_profile::StepKind& kind) { target = kind; }, help()),
        quarn_answers::step_kind_names)
        ->type_name(type());
  }
};

void add_flag_of(CLI::App& command, const QuestionOption& option, QuestionTexts& texts) {
  // A field type in the variant without an overload in FlagOf fails to compile here, so a new kind
  // of field cannot be forgotten.
  std::visit(FlagOf{command, option, texts}, option.field);
}

bool in_set(const QuestionOption& option, QueryOptionSet set) {
  // Balance is settled first, partly by keyword, since it takes some Shape rows and not others,
  // which the switch on `use` cannot tell apart.
  if (set == QueryOptionSet::Balance) {
    return option.use == OptionUse::Filter || option.keyword == "group_by" ||
           option.keyword == "reverse" || option.keyword == "limit";
  }
  switch (option.use) {
    case OptionUse::Filter:
      return true;
    case OptionUse::Shape:
      return set != QueryOptionSet::Filters;
    case OptionUse::Listing:
      return set == QueryOptionSet::All;
    case OptionUse::Reading:
      // Reading rows are left to add_jobs_option; a command that calls both functions would
      // otherwise add the same flag twice, which CLI11 refuses by throwing.
      return false;
  }
  return false;
}

}  // namespace

void add_format_option(CLI::App& command, Format& format) {
  with_choices(
      command.add_option("--format", format, "Output format: table, json or csv (default table)"),
      format_names)
      ->type_name("FORMAT");
}

void add_profile_arguments(CLI::App& command, QuestionTexts& texts) {
  add_profiles_argument(command, texts.profiles,
                        "Profile files, read as one profile with their tiles in this order; - "
                        "reads standard input");
  add_jobs_option(command, texts);
}

void add_jobs_option(CLI::App& command, QuestionTexts& texts) {
  for (const QuestionOption& option : quarn_query_input::question_options()) {
    if (option.use == OptionUse::Reading) add_flag_of(command, option, texts);
  }
}

void add_query_options(CLI::App& command, QuestionTexts& texts, QueryOptionSet set) {
  std::vector<const QuestionOption*> taken;
  for (const QuestionOption& option : quarn_query_input::question_options()) {
    if (in_set(option, set)) taken.push_back(&option);
  }
  // CLI11's help lists options in the order they were added, so the sort must come first.
  // std::sort is not stable: rows with equal help_place may end in either order.
  std::sort(taken.begin(), taken.end(),
            [](const QuestionOption* left, const QuestionOption* right) {
              return left->help_place < right->help_place;
            });
  for (const QuestionOption* option : taken) add_flag_of(command, *option, texts);
}

}  // namespace quarn_cli
