// What several subcommands register alike: the subcommand itself with its
// examples, the profiles it reads and -o, so that each is declared once.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace quarn_cli {

// Adds the subcommand `name`, described by `about`, whose help ends with `examples`.
CLI::App& add_command(CLI::App& app, const std::string& name, const std::string& about,
                      const std::string& examples);

// Adds the required positional PROFILE: one or more files, described by `help`.
void add_profiles_argument(CLI::App& command, std::vector<std::string>& profiles,
                           const std::string& help);

// Adds -o FILE: where the command writes what it would print (write_output).
void add_output_option(CLI::App& command, std::string& output);

}  // namespace quarn_cli
