// An option whose value is one of a few words, read through the enumeration's
// one name table (quarn_answers/names.hpp): a table is an array of rows, each with
// a `value` and the `option` word that names it. The command's options check
// and convert their words through CLI11 with these tables; the Python
// package's keywords through `choose`. Both word a fault alike.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/spelling.hpp"

namespace quarn_query_input {

// Returns the row of `table` whose option word is `text`, or null.
template <typename Table>
const typename Table::value_type* find_choice(const Table& table, std::string_view text) {
  for (const auto& row : table) {
    if (row.option == text) return &row;
  }
  return nullptr;
}

// Returns why `text` is none of the table's words: "'kernal' is not one of
// the choices: kind, kernel, ...; did you mean 'kernel'?", the suggestion only
// when a word is near.
template <typename Table>
std::string choice_fault(std::string_view text, const Table& table) {
  std::string words;
  std::vector<std::string> spellings;
  for (const auto& row : table) {
    if (!words.empty()) words.append(", ");
    words.append(row.option);
    spellings.emplace_back(row.option);
  }
  const std::optional<std::string> nearest = nearest_spelling(text, spellings);
  return fmt::format("'{}' is not one of the choices: {}{}", text, words,
                     nearest ? fmt::format("; did you mean '{}'?", *nearest) : "");
}

// Returns the value named `text`. Throws UsageError naming `option` with the
// choice_fault message when it names none.
template <typename Table>
auto choose(std::string_view option, std::string_view text, const Table& table) {
  if (const auto* row = find_choice(table, text)) return row->value;
  throw UsageError(fmt::format("{}: {}", option, choice_fault(text, table)));
}

}  // namespace quarn_query_input
