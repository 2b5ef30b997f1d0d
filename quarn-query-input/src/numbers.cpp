/*
 * Turns the text of command options into unsigned numbers, either one count with a limit from the
 * caller or a comma list of 32-bit numbers and inclusive ranges. Both paths first insist on plain
 * digits, then let std::from_chars convert them and report overflow. A failure is thrown as
 * UsageError with the option's name in front. Lists come back in written order, with duplicates
 * and overlaps kept.
 */
#include "quarn_query_input/numbers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "quarn_query_input/errors.hpp"

namespace quarn_query_input {
namespace {

// Empty text is refused, so list items such as "5-" and "-5" fail on their missing side.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char letter : text) {
    if (letter < '0' || letter > '9') return false;
  }
  return true;
}

constexpr std::uint64_t u32_maximum = std::numeric_limits<std::uint32_t>::max();

std::uint32_t parse_list_number(std::string_view option, std::string_view list,
                                std::string_view text) {
  if (!all_digits(text)) {
    throw UsageError(
        fmt::format("{}: '{}' is not a list of numbers and ranges such as 0-63,128", option, list));
  }
  // Held in 64 bits so that 4294967296 still converts and is caught by the comparison with
  // u32_maximum; a number too long even for 64 bits sets the error instead.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || value > u32_maximum) {
    throw UsageError(fmt::format("{}: {} is out of range; the largest allowed is {}", option, text,
                                 u32_maximum));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint64_t parse_count(std::string_view option, std::string_view text, std::uint64_t maximum) {
  if (!all_digits(text)) {
    throw UsageError(fmt::format("{}: '{}' is not a whole number", option, text));
  }
  std::uint64_t value = 0;
  // from_chars stops quietly at the first character it can't use, so without the digit check "12x"
  // would be read as 12.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || value > maximum) {
    throw UsageError(
        fmt::format("{}: {} is out of range; the largest allowed is {}", option, text, maximum));
  }
  return value;
}

std::vector<NumberRange> parse_number_list(std::string_view option, std::string_view text) {
  std::vector<NumberRange> ranges;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item.empty()) {
      throw UsageError(fmt::format(
          "{}: '{}' has an empty item; write numbers and ranges such as 0-63,128", option, text));
    }
    // Only the first dash splits the item: "1-2-3" leaves "2-3" on the right, which the digit
    // check refuses.
    const std::size_t dash = item.find('-');
    NumberRange range;
    if (dash == std::string_view::npos) {
      range.first = range.last = parse_list_number(option, text, item);
    } else {
      range.first = parse_list_number(option, text, item.substr(0, dash));
      range.last = parse_list_number(option, text, item.substr(dash + 1));
      if (range.first > range.last) {
        throw UsageError(
            fmt::format("{}: {} is a reversed range; write the smaller number first, {}-{}", option,
                        item, range.last, range.first));
      }
    }
    ranges.push_back(range);
    if (comma == std::string_view::npos) break;
    // After a trailing comma this equals the text's length, so the next item is empty and is
    // refused.
    start = comma + 1;
  }
  return ranges;
}

}  // namespace quarn_query_input
