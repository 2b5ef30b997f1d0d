// File: quarn_profile/query_rules.hpp
//
// The engine's rules one at a time, each the one place of its rule: a
// sample's kind, duration and group, the sample test, the window, the
// percentile, the order of the rows and the milliseconds of a cycle count.
// query.hpp includes this header; `query` applies them all in one walk.
//
//   const std::uint32_t cycles = quarn_profile::duration(sample);
//   const bool kept = quarn_profile::matches_query(question, tile, sample, offset, cycles);
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn_package/profile.hpp"
#include "quarn_profile/query_types.hpp"

namespace quarn_profile {

// Returns the query-side kind of the sample's step.
StepKind kind_of(const quarn_package::CycleSample& sample);

// Returns the word of the sample's step kind (quarn_package::step_kind_name):
// a constant text.
std::string_view kind_name(const quarn_package::CycleSample& sample);

// Returns true when the sample passes every filter of the query. `tile` is the
// physical tile that holds it; `offset` and `sample_duration` place it on the
// tile's timeline.
bool matches_query(const Query& query, std::uint32_t tile, const quarn_package::CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration);

// Returns the sample's duration in cycles, measured modulo 2^32.
std::uint32_t duration(const quarn_package::CycleSample& sample);

// Converts cycles to milliseconds at the clock rate; 0.0 when the rate is 0.
double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz);

// Returns the name and dimensions of the group the sample falls into;
// `metadata_name` is the entry that GroupBy::Metadata groups by.
GroupKey group_key(GroupBy group_by, std::uint32_t tile, const quarn_package::CycleSample& sample,
                   std::string_view metadata_name = {});

// Returns the lower nearest-rank percentile of ascending values: the element at
// index (size - 1) * percentage / 100; 0 for no values. A percentage above 100
// reads as 100.
std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage);

// Orders two group rows: the key chosen by `sort_by` (larger first, or name
// ascending for Name), then the name ascending byte by byte. Under
// Percentile the key is the row's percentile `percentile` (thousandths),
// 0 when the row lacks it.
std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right, std::uint32_t percentile = 0);

// Returns true when the sample lies in the window [from, to): one of duration
// above 0 overlaps it, one of duration 0 starts in it. An absent bound is 0
// or the end; a window whose start is not below its end holds nothing.
bool in_window(std::optional<std::uint64_t> from, std::optional<std::uint64_t> to,
               std::uint64_t offset, std::uint32_t sample_duration);

}  // namespace quarn_profile
