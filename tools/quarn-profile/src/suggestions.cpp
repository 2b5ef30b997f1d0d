/*
 * Turns a mistyped command word or option into one message, with the nearest valid spelling when
 * there is one. command_word_problem judges the raw arguments before the parser runs, while
 * parse_error_message works afterwards, on the error that the parser threw and on the parsed
 * commands it left in the app. Both take their candidates from what CLI11 has registered, so a new
 * command or option can be suggested without a change here.
 */
#include "suggestions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "quarn_query_input/spelling.hpp"

namespace quarn_cli {
namespace {

// The option names that a command lists in its help, with their dashes.
std::vector<std::string> option_names(const CLI::App& command) {
  // CLI11 keeps these names without dashes; adding them back lets the results be compared directly
  // with what the user typed.
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_group().empty()) continue;  // hidden
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// "--group-by=phase" names the option before the '='.
std::string_view option_part(std::string_view argument) {
  // Without an '=', find gives npos and substr keeps the whole argument.
  return argument.substr(0, argument.find('='));
}

}  // namespace

std::optional<std::string> command_word_problem(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> commands;
  // The filter that accepts everything is needed: without one, get_subcommands gives the
  // subcommands already parsed, and before parsing there are none.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back(command->get_name());
  }
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    // A lone "-" is too short to be an option, so it is checked as a command word.
    if (argument.size() > 1 && argument.front() == '-') {
      const std::vector<std::string> own = option_names(app);
      // An option of the program itself ends the check, and the parser judges the rest.
      if (std::find(own.begin(), own.end(), option_part(argument)) != own.end()) {
        return std::nullopt;
      }
      const std::optional<std::string> nearest =
          quarn_query_input::nearest_spelling(option_part(argument), own);
      return fmt::format("The following argument was not expected: {}{}", argument,
                         nearest ? fmt::format("; did you mean {}?", *nearest) : std::string());
    }
    if (std::find(commands.begin(), commands.end(), argument) != commands.end()) {
      return std::nullopt;
    }
    const std::optional<std::string> nearest =
        quarn_query_input::nearest_spelling(argument, commands);
    const std::string list = fmt::format("{}", fmt::join(commands, ", "));
    if (nearest) {
      return fmt::format("'{}' is not a command; did you mean '{}'? The commands are {}", argument,
                         *nearest, list);
    }
    return fmt::format("'{}' is not a command; the commands are {}", argument, list);
  }
  return std::nullopt;
}

std::string parse_error_message(const CLI::App& app, const CLI::ParseError& error) {
  std::string message = error.what();
  // CLI11 reports unexpected arguments as ExtrasError; other errors keep their own text.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr) return message;
  // The innermost command that was parsed holds the unexpected arguments.
  const CLI::App* command = &app;
  while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
  for (const std::string& extra : command->remaining()) {
    if (extra.size() < 2 || extra.front() != '-') continue;
    const std::optional<std::string> nearest =
        quarn_query_input::nearest_spelling(option_part(extra), option_names(*command));
    // Named alone: the value after a misspelled option is unexpected only because of it.
    if (nearest) {
      return fmt::format("The following argument was not expected: {}; did you mean {}?", extra,
                         *nearest);
    }
    // Only the first unexpected option is looked up; without a near name the parser's message
    // stands.
    break;
  }
  return message;
}

}  // namespace quarn_cli
