/*
 * Registers the pieces that subcommands share, binding each option to a string or vector of the
 * caller's, which must still exist when the command line is parsed.
 */
#include "command_parts.hpp"

namespace quarn_cli {

CLI::App& add_command(CLI::App& app, const std::string& name, const std::string& about,
                      const std::string& examples) {
  CLI::App& command = *app.add_subcommand(name, about);
  command.footer(examples);
  return command;
}

void add_profiles_argument(CLI::App& command, std::vector<std::string>& profiles,
                           const std::string& help) {
  // The empty type name keeps CLI11 from printing a value type after PROFILE in the help.
  command.add_option("PROFILE", profiles, help)->type_name("")->required();
}

void add_output_option(CLI::App& command, std::string& output) {
  command
      .add_option("-o,--output", output,
                  "Write to this file, replacing it atomically, instead of standard output")
      ->type_name("FILE");
}

}  // namespace quarn_cli
