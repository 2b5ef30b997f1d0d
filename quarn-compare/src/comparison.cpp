/*
 * Pairs the groups of two query answers by name, sorts the rows by how far one chosen figure
 * moved, and picks out the rows whose figure grew past a percentage. sort_figure turns the figure
 * behind a sort order into an integer, with 0 for an absent side. The row order and the threshold
 * test both feed two such integers to change_between, so they agree on what changed as long as
 * callers pass the same sort_by and percentile to each. Rows can be cut or tested only after
 * compare_answers has built them.
 */
#include "quarn_compare/comparison.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace quarn_compare {
namespace {

// Products of two 64-bit numbers need 128 bits to be compared exactly.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t millionths_per_unit = 100'000'000;  // 100 percent, in millionths

// The rows' order under a figure: the larger change first, then the name.
bool comes_before(const GroupComparison& left, const GroupComparison& right,
                  quarn_profile::SortBy sort_by, std::uint32_t percentile) {
  // Direction plays no part here: a fall of 100 comes before a rise of 80.
  if (sort_by != quarn_profile::SortBy::Name) {
    const std::uint64_t left_size = change_between(sort_figure(left.base, sort_by, percentile),
                                                   sort_figure(left.fresh, sort_by, percentile))
                                        .size;
    const std::uint64_t right_size = change_between(sort_figure(right.base, sort_by, percentile),
                                                    sort_figure(right.fresh, sort_by, percentile))
                                         .size;
    if (left_size != right_size) return left_size > right_size;
  }
  // std::sort does not keep the input order of equal elements, so the name settles rows whose
  // figures moved equally far.
  return left.name < right.name;
}

}  // namespace

std::string_view status_name(GroupStatus status) {
  switch (status) {
    case GroupStatus::Both:
      return "both";
    case GroupStatus::Added:
      return "added";
    case GroupStatus::Removed:
      return "removed";
  }
  // Reached only by a value outside the enumerators.
  return "both";
}

Change change_between(std::uint64_t base, std::uint64_t fresh) {
  // The smaller figure is taken from the larger, so the unsigned subtraction cannot wrap: 300 to
  // 200 gives size 100 with grew false, and equal figures give size 0 with grew false.
  return fresh >= base ? Change{.size = fresh - base, .grew = fresh > base}
                       : Change{.size = base - fresh, .grew = false};
}

std::uint64_t sort_figure(const std::optional<quarn_profile::GroupSummary>& group,
                          quarn_profile::SortBy sort_by, std::uint32_t percentile) {
  if (!group) return 0;
  // Ratios become integers so that they share one exact comparison with the cycle counts: 12.3456
  // becomes 12346, and a difference that rounds away counts as no change.
  const auto thousandths = [](double ratio) {
    return static_cast<std::uint64_t>(std::llround(ratio * 1000.0));
  };
  switch (sort_by) {
    case quarn_profile::SortBy::Tiles:
      return group->tile_count;
    case quarn_profile::SortBy::Phases:
      return group->phase_count;
    case quarn_profile::SortBy::PhaseMs:
      return group->phase_cycles;
    case quarn_profile::SortBy::ActiveTiles:
      return thousandths(group->average_active_tiles);
    case quarn_profile::SortBy::Mean:
      return thousandths(group->mean_cycles);
    case quarn_profile::SortBy::P50:
      return group->p50_cycles;
    case quarn_profile::SortBy::P95:
      return group->p95_cycles;
    case quarn_profile::SortBy::First:
      return group->first_offset;
    case quarn_profile::SortBy::Last:
      return group->last_offset;
    case quarn_profile::SortBy::Percentile:
      // A percentile that the group's list does not hold yields 0, the same as a missing group.
      for (const quarn_profile::PercentileCycles& entry : group->percentiles) {
        if (entry.thousandths == percentile) return entry.cycles;
      }
      return 0;
    case quarn_profile::SortBy::PhaseCycles:
      return group->phase_cycles;
    case quarn_profile::SortBy::WorkCycles:
      return group->work_cycles;
    case quarn_profile::SortBy::MaximumCycles:
      return group->maximum_cycles;
    case quarn_profile::SortBy::Samples:
      return group->sample_count;
    case quarn_profile::SortBy::Name:
      return 0;
  }
  return 0;
}

Comparison compare_answers(quarn_profile::QueryReport base, quarn_profile::QueryReport fresh,
                           quarn_profile::SortBy sort_by, std::uint32_t percentile) {
  Comparison comparison;
  // Holds row indexes, not pointers, because later push_backs may move the rows in memory.
  std::unordered_map<std::string, std::size_t> rows;
  for (quarn_profile::GroupSummary& group : base.groups) {
    rows.emplace(group.name, comparison.groups.size());
    // The name is copied before the group is moved, as initializers run in order. Each base row
    // starts as Removed until a new group claims it.
    comparison.groups.push_back(
        {.name = group.name, .status = GroupStatus::Removed, .base = std::move(group)});
  }
  for (quarn_profile::GroupSummary& group : fresh.groups) {
    const auto found = rows.find(group.name);
    if (found == rows.end()) {
      comparison.groups.push_back(
          {.name = group.name, .status = GroupStatus::Added, .fresh = std::move(group)});
    } else {
      GroupComparison& row = comparison.groups[found->second];
      row.status = GroupStatus::Both;
      row.fresh = std::move(group);
    }
  }
  // Sorting must follow the pairing, since it makes the stored indexes stale.
  std::sort(comparison.groups.begin(), comparison.groups.end(),
            [sort_by, percentile](const GroupComparison& left, const GroupComparison& right) {
              return comes_before(left, right, sort_by, percentile);
            });
  // The groups left here have been moved from; only the totals travel on.
  base.groups.clear();
  base.samples.clear();
  fresh.groups.clear();
  fresh.samples.clear();
  comparison.base = std::move(base);
  comparison.fresh = std::move(fresh);
  return comparison;
}

void keep_first_rows(Comparison& comparison, std::optional<std::uint64_t> limit) {
  // A limit that passes this test is below size(), so the cast loses nothing.
  if (limit && *limit < comparison.groups.size()) {
    comparison.groups.resize(static_cast<std::size_t>(*limit));
  }
}

std::vector<Regression> find_regressions(const Comparison& comparison,
                                         quarn_profile::SortBy sort_by, Percentage threshold,
                                         std::uint32_t percentile) {
  std::vector<Regression> regressions;
  if (sort_by == quarn_profile::SortBy::Name) return regressions;
  for (const GroupComparison& row : comparison.groups) {
    const std::uint64_t base = sort_figure(row.base, sort_by, percentile);
    const std::uint64_t fresh = sort_figure(row.fresh, sort_by, percentile);
    // From 100 to 180, 80 * 100,000,000 exceeds 100 * 79,999,999 but only equals 100 * 80,000,000,
    // so a threshold of exactly 80 percent is not passed. With a base of 0 the right side is 0 and
    // any growth counts.
    const Change change = change_between(base, fresh);
    // change / base > threshold / 100, with both sides multiplied out.
    if (change.grew &&
        Wide{change.size} * millionths_per_unit > Wide{base} * threshold.millionths) {
      regressions.push_back({.name = row.name, .status = row.status, .base = base, .fresh = fresh});
    }
  }
  return regressions;
}

std::optional<double> percent_change(double base, double fresh) {
  // Handled first because the division below needs a base other than 0.
  if (base == 0.0) return fresh == 0.0 ? std::optional<double>(0.0) : std::nullopt;
  return 100.0 * (fresh - base) / base;
}

}  // namespace quarn_compare
