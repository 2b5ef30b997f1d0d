// File: quarn_profile/query.hpp
//
// The query engine: one call, `query`, answers a question about a profile.
// It borrows the report and the query read-only for the length of the call and
// returns a result that owns every text it holds; it keeps no state between
// calls, starts no threads and has no error path. It walks every sample once,
// in place, in constant time per sample plus one hash lookup per matching one.
// Its records are in query_types.hpp and its rules one at a time in
// query_rules.hpp, both included here.
//
//   quarn_profile::Query question{.group_by = quarn_profile::GroupBy::Phase, .limit = 10};
//   quarn_profile::QueryReport answer = quarn_profile::query(report, question);
//   for (const auto& row : answer.groups) use(row.name, row.phase_cycles, row.phase_ms);
#pragma once

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query_rules.hpp"
#include "quarn_profile/query_types.hpp"

namespace quarn_profile {

// Answers `query` about `report`. Both are only read; the result owns its data.
// Every input has an answer; the only exception is std::bad_alloc when memory
// runs out, which leaves both arguments as they were.
QueryReport query(const quarn_package::ProfileReport& report, const Query& query);

// Answers `query` about the same profile held as columns: the very report that
// query(to_records(columns), query) gives, bit for bit, with each text filter
// decided once per distinct text instead of once per sample.
QueryReport query(const quarn_package::ProfileColumns& columns, const Query& query);

}  // namespace quarn_profile
