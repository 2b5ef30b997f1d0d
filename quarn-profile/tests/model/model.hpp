// File: model/model.hpp
//
// A second, deliberately plain implementation of the query rules, used only as
// the oracle of the property tests and the fuzzers. It states each rule
// directly and favours obviousness over speed: ordered maps and sets for every
// accumulator, every duration sorted, every candidate kept and stable-sorted,
// and three separate passes over the report. It shares no code with the engine.
//
//   quarn_profile::QueryReport expected = quarn_model::model_query(report, question);
//   REQUIRE(quarn_model::first_difference(expected, quarn_profile::query(report, question)) == "");
#pragma once

#include <cstdint>
#include <string>

#include "quarn_profile/query.hpp"

namespace quarn_model {

// Answers the query by the literal rules; the result the engine must return.
quarn_profile::QueryReport model_query(const quarn_package::ProfileReport& report,
                                       const quarn_profile::Query& query);

// Tests one sample against the query's filters, in the rules' order.
bool model_matches(const quarn_profile::Query& query, std::uint32_t tile,
                   const quarn_package::CycleSample& sample, std::uint64_t offset,
                   std::uint32_t sample_duration);

// Returns the first field in which the two reports differ, as a path with both
// values ("groups[1].phase_ms: 0x3ff0000000000000 != 0x0"), or "" when they are
// equal. Doubles compare by bit pattern, so 0.0 and -0.0 differ.
std::string first_difference(const quarn_profile::QueryReport& expected,
                             const quarn_profile::QueryReport& actual);

// Returns the first broken property of an engine result, or "" when all hold:
// counts, sums, row order, offsets, percentiles, finite ratios and the listing
// (ranked, cut at sample_limit, every listed sample passing matches_query).
std::string first_broken_invariant(const quarn_package::ProfileReport& report,
                                   const quarn_profile::Query& query,
                                   const quarn_profile::QueryReport& result);

}  // namespace quarn_model
