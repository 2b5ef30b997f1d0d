// An option whose value is one of a few names, and the lookup that names the
// valid ones when the value is none of them.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_cli/errors.hpp"
#include "quarn_cli/spelling.hpp"

namespace quarn_cli {

template <typename Value, std::size_t size>
using Choices = std::array<std::pair<std::string_view, Value>, size>;

// Returns the value named `text`. Throws UsageError naming `option`, the text,
// every valid choice and the nearest spelling among them, if one is near.
template <typename Value, std::size_t size>
Value choose(std::string_view option, std::string_view text, const Choices<Value, size>& choices) {
  std::string names;
  std::vector<std::string> spellings;
  for (const auto& [name, value] : choices) {
    if (name == text) return value;
    if (!names.empty()) names.append(", ");
    names.append(name);
    spellings.emplace_back(name);
  }
  const std::optional<std::string> nearest = nearest_spelling(text, spellings);
  throw UsageError(fmt::format("{}: '{}' is not one of the choices: {}{}", option, text, names,
                               nearest ? fmt::format("; did you mean '{}'?", *nearest) : ""));
}

}  // namespace quarn_cli
