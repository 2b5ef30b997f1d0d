// File: quarn_package/step_kind.hpp
//
// The kinds of a step and the one table of their words, which profile files,
// queries, answers and pictures all write and read:
//
//   std::string_view word = quarn_package::step_kind_name(quarn_package::ProfileStepKind::Compute);
//   std::optional<quarn_package::ProfileStepKind> kind =
//   quarn_package::step_kind_named("exchange");
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quarn_package {

// Whether a step moves data between tiles or computes on one.
enum class ProfileStepKind { Exchange = 0, Compute = 1 };

struct StepKindName {
  ProfileStepKind value;
  std::string_view name;  // in profile files, in queries and in answers
};

// One row per kind, in the order of their numbers.
inline constexpr std::array<StepKindName, 2> step_kind_names = {{
    {ProfileStepKind::Exchange, "exchange"},
    {ProfileStepKind::Compute, "compute"},
}};

static_assert(step_kind_names[0].value == ProfileStepKind::Exchange &&
              step_kind_names[1].value == ProfileStepKind::Compute);

// Returns the word of a kind, a constant text; a value outside the
// enumeration reads as Exchange.
constexpr std::string_view step_kind_name(ProfileStepKind kind) {
  return step_kind_names[kind == ProfileStepKind::Compute ? 1 : 0].name;
}

// Returns the kind that `name` names, or nothing when no kind has that word.
constexpr std::optional<ProfileStepKind> step_kind_named(std::string_view name) {
  for (const StepKindName& row : step_kind_names) {
    if (row.name == name) return row.value;
  }
  return std::nullopt;
}

}  // namespace quarn_package
