/*
 * Converts percentages between text and a whole count of millionths of a percent, so no rounding
 * ever enters. Parsing checks the shape of the text first, then folds the whole and fractional
 * digits into one integer, padded to six decimals. Formatting splits that integer at a million and
 * cuts trailing zeros, so "2.50%" comes back as "2.5".
 */
#include "percentage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "quarn_query_input/errors.hpp"

namespace quarn_cli {
namespace {

constexpr std::size_t most_decimals = 6;

// True for an empty text as well, so the caller has to test for missing digits itself.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char letter) { return letter >= '0' && letter <= '9'; });
}

}  // namespace

quarn_compare::Percentage parse_percentage(std::string_view option, std::string_view text) {
  std::string_view number = text;
  if (!number.empty() && number.back() == '%') number.remove_suffix(1);
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  // Refuses ".5" (no whole part), "5." (a point without decimals), signs, and "1.2.3", whose
  // fraction "2.3" is not all digits.
  if (whole.empty() || !all_digits(whole) || !all_digits(fraction) ||
      (point != std::string_view::npos && fraction.empty())) {
    throw quarn_query_input::UsageError(fmt::format(
        "{}: '{}' is not a percentage; write a number of percent such as 5 or 2.5", option, text));
  }
  if (fraction.size() > most_decimals) {
    throw quarn_query_input::UsageError(
        fmt::format("{}: '{}' has more than {} decimals", option, text, most_decimals));
  }
  // Millionths of a percent: the digits with the decimal point moved six places.
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t millionths = 0;
  std::size_t digits = 0;
  const auto append = [&](char letter) {
    const auto digit = static_cast<std::uint64_t>(letter - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap around silently.
    if (millionths > (largest - digit) / 10) {
      throw quarn_query_input::UsageError(
          fmt::format("{}: {} is out of range; the largest allowed is {}.{:06}", option, text,
                      largest / 1'000'000, largest % 1'000'000));
    }
    millionths = millionths * 10 + digit;
  };
  for (const char letter : whole) append(letter);
  for (const char letter : fraction) {
    append(letter);
    ++digits;
  }
  // "2.5" arrives here as 25 with one decimal counted; five zeros make it 2500000. Padding can
  // overflow too, hence the same checked append.
  for (; digits < most_decimals; ++digits) append('0');
  return {.millionths = millionths};
}

std::string format_percentage(quarn_compare::Percentage percentage) {
  std::string text =
      fmt::format("{}.{:06}", percentage.millionths / 1'000'000, percentage.millionths % 1'000'000);
  // Six decimals are always present, so the cut stops at the point at the latest: "10.000000"
  // becomes "10." and then "10", keeping its own zero.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace quarn_cli
