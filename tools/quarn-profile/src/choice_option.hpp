// Options whose value is one word of an enumeration's name table: CLI11
// checks the word and converts it into the enumeration's value while it
// parses, so a command's callback sees only valid values.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarn_query_input/choices.hpp"

namespace quarn_cli {

// Returns a CLI11 check that converts a word of `table` into its value with
// CLI::CheckedTransformer. Any other word fails with the choices and the
// nearest spelling (choice_fault), which CLI11 prefixes with the option's
// name. Only the table's words pass: CheckedTransformer alone would also take
// the number that an enumerator converts to. The check adds nothing to the
// help, whose option descriptions list the words.
template <typename Table>
CLI::Validator choice_of(const Table& table) {
  std::vector<std::pair<std::string, decltype(table.front().value)>> words;
  for (const auto& row : table) words.emplace_back(std::string(row.option), row.value);
  auto convert = std::make_shared<const CLI::CheckedTransformer>(std::move(words));
  return CLI::Validator(
      [convert, &table](std::string& word) {
        if (quarn_query_input::find_choice(table, word) == nullptr)
          return quarn_query_input::choice_fault(word, table);
        return (*convert)(word);
      },
      "");
}

// Adds `check` to `option` as a converting check (CLI::Option::transform),
// and returns `option`.
CLI::Option* add_transform(CLI::Option* option, CLI::Validator check);

// Adds choice_of(table) to `option`, and returns it.
template <typename Table>
CLI::Option* with_choices(CLI::Option* option, const Table& table) {
  return add_transform(option, choice_of(table));
}

}  // namespace quarn_cli
