// An option whose value is one of a few names, and the lookup that names the
// valid ones when the value is none of them.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "quarn_cli/errors.hpp"

namespace quarn_cli {

template <typename Value, std::size_t size>
using Choices = std::array<std::pair<std::string_view, Value>, size>;

// Returns the value named `text`. Throws UsageError naming `option`, the text
// and every valid choice.
template <typename Value, std::size_t size>
Value choose(std::string_view option, std::string_view text, const Choices<Value, size>& choices) {
  std::string names;
  for (const auto& [name, value] : choices) {
    if (name == text) return value;
    if (!names.empty()) names.append(", ");
    names.append(name);
  }
  throw UsageError(fmt::format("{}: '{}' is not one of the choices: {}", option, text, names));
}

}  // namespace quarn_cli
