// File: quarn_compare/comparison.hpp
//
// Two answers to the same query, one per profile, lined up by group name:
// the groups both profiles have, the groups only one has, and the change of
// the figure that orders the rows. The engine answers each side on its own;
// this only pairs and orders its rows, so every figure stays exact.
//
//   quarn_compare::Comparison lined_up = quarn_compare::compare_answers(
//       quarn_profile::query(base, question), quarn_profile::query(fresh, question),
//       question.sort_by);
//   for (const auto& row : lined_up.groups) use(row.name, row.status, row.base, row.fresh);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_compare {

// Where a group was found: in both answers, only in the new one, only in the base one.
enum class GroupStatus { Both, Added, Removed };

// Returns "both", "added" or "removed".
std::string_view status_name(GroupStatus status);

// One group of either answer. The side that lacks the group is empty.
struct GroupComparison {
  std::string name;
  GroupStatus status = GroupStatus::Both;
  std::optional<quarn_profile::GroupSummary> base;
  std::optional<quarn_profile::GroupSummary> fresh;  // from the new profile

  bool operator==(const GroupComparison&) const = default;
};

// The totals of both answers (their `groups` and `samples` left empty) and
// their groups lined up, in the order that compare_answers gives them.
struct Comparison {
  quarn_profile::QueryReport base;
  quarn_profile::QueryReport fresh;
  std::vector<GroupComparison> groups;
};

// The exact change from one unsigned figure to another: its size, and
// whether it went up.
struct Change {
  std::uint64_t size = 0;
  bool grew = false;

  bool operator==(const Change&) const = default;
};

Change change_between(std::uint64_t base, std::uint64_t fresh);

// Returns the figure that `sort_by` orders by (phase cycles, work cycles,
// maximum cycles or samples) for a group, 0 for a missing one, and 0 for
// SortBy::Name, which orders by no figure.
// Under SortBy::Percentile the figure is the asked percentile `percentile`
// (thousandths); ratios are compared in thousandths, times as their cycles.
std::uint64_t sort_figure(const std::optional<quarn_profile::GroupSummary>& group,
                          quarn_profile::SortBy sort_by, std::uint32_t percentile = 0);

// Lines up the groups of both answers by name and orders them: by the size
// of the change of the `sort_by` figure, largest first, then by name; by name
// alone for SortBy::Name. Names compare byte by byte. The answers' samples are
// dropped.
Comparison compare_answers(quarn_profile::QueryReport base, quarn_profile::QueryReport fresh,
                           quarn_profile::SortBy sort_by, std::uint32_t percentile = 0);

// Keeps the first `limit` rows of the comparison; all of them without a limit.
void keep_first_rows(Comparison& comparison, std::optional<std::uint64_t> limit);

// A percentage with up to six decimals, held exactly as millionths of a percent.
struct Percentage {
  std::uint64_t millionths = 0;

  bool operator==(const Percentage&) const = default;
};

// A group whose figure grew past the threshold; a missing base counts as 0.
struct Regression {
  std::string name;
  GroupStatus status = GroupStatus::Both;
  std::uint64_t base = 0;
  std::uint64_t fresh = 0;

  bool operator==(const Regression&) const = default;
};

// Returns, in row order, the groups whose `sort_by` figure grew by more than
// `threshold` percent of its base value, compared exactly. A group that only
// the new answer has grew when its figure is above 0. SortBy::Name has no
// figure and finds none.
std::vector<Regression> find_regressions(const Comparison& comparison,
                                         quarn_profile::SortBy sort_by, Percentage threshold,
                                         std::uint32_t percentile = 0);

// Returns the change in percent of `base`, as a double; empty when `base` is
// 0 and `fresh` is not, where no percentage exists.
std::optional<double> percent_change(double base, double fresh);

}  // namespace quarn_compare
