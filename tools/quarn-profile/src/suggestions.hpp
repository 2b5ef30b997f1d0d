// Messages for a mistyped command line that say what was meant: the command
// word is checked before parsing, since the parser only reports that a
// command is missing, and an unexpected option gets the nearest option of
// its command.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace quarn_cli {

// Checks the first argument that names no option of the program itself. Returns
// the message for an unknown command, which lists the commands and suggests
// the nearest one, or for an unknown option before any command; nothing when
// the command exists or none is given.
std::optional<std::string> command_word_problem(const CLI::App& app, int argc, char** argv);

// Returns the parser's message, with the nearest option of the command that
// was being parsed added when the error is an unexpected option.
std::string parse_error_message(const CLI::App& app, const CLI::ParseError& error);

}  // namespace quarn_cli
