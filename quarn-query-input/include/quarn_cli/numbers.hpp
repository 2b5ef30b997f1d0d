// Parsing of the numbers and number lists that options take, with messages
// that name the option, quote the value and say what was expected.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_cli {

// An inclusive range of numbers; a single number is a range of one.
struct NumberRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  bool operator==(const NumberRange&) const = default;
};

// Parses a whole decimal number no larger than `maximum`. Throws UsageError
// naming `option` for anything else (signs, spaces, fractions, overflow).
std::uint64_t parse_count(std::string_view option, std::string_view text, std::uint64_t maximum);

// Parses a list such as "0-63,128" into ranges. Throws UsageError for an empty
// item, a non-number, a number above 2^32 - 1 or a range written backwards.
std::vector<NumberRange> parse_number_list(std::string_view option, std::string_view text);

// Turns ranges into the set of numbers a filter holds. A range wider than
// `wide` is not spelled out number by number: it contributes its first number
// and those of `present` (the values that occur in the profile) that it covers,
// which filters the profile exactly the same way in bounded memory.
std::set<std::uint32_t> expand_ranges(const std::vector<NumberRange>& ranges,
                                      const std::set<std::uint32_t>& present,
                                      std::uint64_t wide = 1U << 16U);

// Returns true when some range is wider than `wide`, so that expand_ranges
// needs the values present in the profile.
bool has_wide_range(const std::vector<NumberRange>& ranges, std::uint64_t wide = 1U << 16U);

}  // namespace quarn_cli
