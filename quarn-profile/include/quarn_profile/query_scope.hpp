// What a sample must carry to match a query, for readers that skip a whole
// part of a profile from a summary of it (a compact file's chunk index lists
// the part's tiles, kernels and operations): the engine's own tile, kernel
// and operation tests, so that a skipped part is one the query would not
// have matched in any sample.
//
//   const quarn_profile::QueryScope scope(query);
//   if (scope.restricts_tiles() && !scope.admits_tile(7)) { /* tile 7 holds no match */ }
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "quarn_profile/query_types.hpp"

namespace quarn_profile {

class QueryScope {
 public:
  explicit QueryScope(const Query& query);
  ~QueryScope();
  QueryScope(const QueryScope&) = delete;
  QueryScope& operator=(const QueryScope&) = delete;

  // Whether the query names tiles (a set or ranges), and whether samples of
  // this physical tile may match it.
  bool restricts_tiles() const;
  bool admits_tile(std::uint32_t physical_tile) const;
  // Whether the query filters by kernel, and whether a sample with this
  // kernel may match it; likewise for the operation.
  bool restricts_kernel() const;
  bool admits_kernel(std::string_view kernel) const;
  bool restricts_operation() const;
  bool admits_operation(std::string_view operation) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The ranges sorted and joined where they overlap or touch: the fewest ranges
// that admit the same numbers, as the engine tests them.
std::vector<NumberRange> disjoint_ranges(std::vector<NumberRange> ranges);

}  // namespace quarn_profile
