/*
 * Turns the option texts into a query in two stages, because a time such as 2.5us has no cycle
 * count until a profile's clock rate is known. plan_question parses and checks what it can without
 * a profile, and keeps instants aside in the plan. complete_query then copies the planned query
 * and fills in the cycle values for a given clock rate. Bad input is thrown as UsageError, worded
 * with the option names that the plan carries.
 */
#include "quarn_query_input/question_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "quarn_answers/group_figures.hpp"
#include "quarn_answers/names.hpp"
#include "quarn_profile/query_scope.hpp"
#include "quarn_query_input/choices.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/profile_inputs.hpp"

namespace quarn_query_input {
namespace {

// The ranges of every list, sorted and joined where they overlap or touch:
// few ranges for the engine and the chunk index to test, however many numbers
// were listed one by one.
std::vector<NumberRange> parse_lists(std::string_view option,
                                     const std::vector<std::string>& lists) {
  std::vector<NumberRange> ranges;
  for (const std::string& list : lists) {
    const std::vector<NumberRange> parsed = parse_number_list(option, list);
    ranges.insert(ranges.end(), parsed.begin(), parsed.end());
  }
  // For example, the lists "5,0-3" and "4" gather 5-5, 0-3 and 4-4, which join into the single
  // range 0-5.
  return quarn_profile::disjoint_ranges(std::move(ranges));
}

// A window's start must come before its end.
void check_window(const OptionNames& names, const Instant& from, std::uint64_t from_cycle,
                  const Instant& to, std::uint64_t to_cycle) {
  // Equal bounds are refused too: the end is not included, so such a window would hold nothing.
  if (from_cycle < to_cycle) return;
  const auto shown = [](const Instant& instant, std::uint64_t cycle) {
    // A units_per_second of 0 marks a plain cycle count, whose text says enough. A time is shown
    // with its cycle as well, because two different times can round down to the same cycle and the
    // message would otherwise look wrong.
    return instant.units_per_second == 0 ? instant.text
                                         : fmt::format("{} (cycle {})", instant.text, cycle);
  };
  throw UsageError(fmt::format("{} {} and {} {}: the window's start must come before its end",
                               names.from, shown(from, from_cycle), names.to, shown(to, to_cycle)));
}

}  // namespace

// Splits at the first equals sign, so "a=b=c" means name "a" with value "b=c". Without one, only
// the name is set and the value is left unset; "a=" sets an empty value.
quarn_profile::MetadataFilter parse_metadata(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return {.name = text};
  return {.name = text.substr(0, equals), .value = text.substr(equals + 1)};
}

// Text with the metadata prefix sets two fields of the query, the grouping and the entry's name,
// and the name must not be empty. Any other text must be one of the known group names.
void parse_group_by(std::string_view option, std::string_view text, quarn_profile::Query& query) {
  if (text.starts_with(quarn_answers::metadata_group_prefix)) {
    const std::string_view name = text.substr(quarn_answers::metadata_group_prefix.size());
    if (name.empty()) {
      throw UsageError(fmt::format(
          "{}: '{}' names no metadata entry; write meta:NAME, such as meta:block", option, text));
    }
    query.group_by = quarn_profile::GroupBy::Metadata;
    query.group_metadata = std::string(name);
    return;
  }
  query.group_by = choose(option, text, quarn_answers::group_by_names);
}

namespace {

// The argument must already be known to be a digit; parse_percentiles checks that before calling.
std::uint64_t digit_value(char digit) {
  return static_cast<std::uint64_t>(static_cast<unsigned char>(digit) - '0');
}

}  // namespace

// Returns percentages in thousandths, in the order given and with duplicates kept: "50,99.9" gives
// 50000 and 99900. Whole numbers avoid rounding, so values can later be compared exactly.
std::vector<std::uint32_t> parse_percentiles(std::string_view option, std::string_view text) {
  constexpr std::size_t most = 8;
  std::vector<std::uint32_t> percentages;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t point = item.find('.');
    // Without a point, the position is npos and the whole item is taken.
    const std::string_view whole = item.substr(0, point);
    const std::string_view decimals =
        point == std::string_view::npos ? std::string_view() : item.substr(point + 1);
    const auto digits_only = [](std::string_view part) {
      return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // digits_only is true for empty text, so the empty parts need their own tests; they refuse
    // ".5" and "50.".
    if (item.empty() || whole.empty() || !digits_only(whole) || !digits_only(decimals) ||
        (point != std::string_view::npos && decimals.empty())) {
      throw UsageError(fmt::format("{}: '{}' is not a percentage; write numbers such as 50,90,99.9",
                                   option, item));
    }
    if (decimals.size() > 3) {
      throw UsageError(
          fmt::format("{}: '{}' has more than 3 decimals; the finest is 0.001", option, item));
    }
    // In thousandths; a whole part past 100 is out of range before it could overflow.
    std::uint64_t thousandths = 0;
    // Judged by length, so "0050" is refused as well. The loop below may wrap round on a very long
    // number, but the verdict is already settled by then.
    bool too_large = whole.size() > 3;
    for (const char digit : whole) thousandths = thousandths * 10 + digit_value(digit);
    // Adds exactly three decimal places, with zeros for missing ones: "99.9" goes from 99 to 999,
    // 9990 and then 99900.
    for (std::size_t place = 0; place < 3; ++place) {
      thousandths = thousandths * 10 + (place < decimals.size() ? digit_value(decimals[place]) : 0);
    }
    // 100 percent is 100000 thousandths, so "100" passes and "100.001" does not. "0.000" comes to
    // 0 and is refused below.
    too_large = too_large || thousandths > 100'000;
    if (thousandths == 0 || too_large) {
      throw UsageError(fmt::format(
          "{}: {} is out of range; each percentile must be above 0 and at most 100", option, item));
    }
    percentages.push_back(static_cast<std::uint32_t>(thousandths));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Counted only after all items are parsed, so a malformed item is reported before an excess of
  // them.
  if (percentages.size() > most) {
    throw UsageError(fmt::format("{}: '{}' asks for {} percentiles; at most {} are allowed", option,
                                 text, percentages.size(), most));
  }
  return percentages;
}

// Expects query.percentiles to be filled already, since sorting by a percentile is allowed only
// for one that was asked for.
void parse_sort_by(std::string_view option, std::string_view text, quarn_profile::Query& query,
                   std::string_view percentiles_option) {
  // A row for Percentile is passed over, because its name alone does not say which percentile to
  // sort by.
  if (const auto* row = find_choice(quarn_answers::sort_by_names, text);
      row != nullptr && row->value != quarn_profile::SortBy::Percentile) {
    query.sort_by = row->value;
    return;
  }
  // Requiring a digit after the prefix keeps mistyped words such as "phase" out of this branch, so
  // they get the general message at the end. The fixed index 1 relies on a prefix one character
  // long.
  if (text.starts_with(quarn_answers::percentile_sort_prefix) && text.size() > 1 &&
      text[1] >= '0' && text[1] <= '9') {
    std::vector<std::uint32_t> named;
    try {
      named = parse_percentiles(option, text.substr(1));
    } catch (const UsageError&) {
      // A malformed or out-of-range percentile, such as p200, is treated as one that was not asked
      // for, so the message can list the valid choices.
      named.clear();
    }
    std::string asked;
    for (const std::uint32_t percentage : query.percentiles) {
      if (!asked.empty()) asked.append(", ");
      asked.append(quarn_answers::percentile_column(percentage));
      // Compares thousandths, not spelling, so "p50.0" finds an asked 50. "p50,90" parses into two
      // values and therefore matches nothing.
      if (named.size() == 1 && named.front() == percentage) {
        query.sort_by = quarn_profile::SortBy::Percentile;
        query.sort_percentile = percentage;
        return;
      }
    }
    if (asked.empty()) {
      throw UsageError(
          fmt::format("{}: '{}' is not an asked percentile; none are asked for (add them with {})",
                      option, text, percentiles_option));
    }
    throw UsageError(fmt::format("{}: '{}' is not an asked percentile; the asked ones are {}",
                                 option, text, asked));
  }
  throw UsageError(fmt::format("{}: {}", option, choice_fault(text, quarn_answers::sort_by_names)));
}

// Runs before any profile is read, so mistakes in the options show up early. The first one found
// is thrown and the rest go unreported.
QuestionPlan plan_question(const QuestionTexts& texts, const OptionNames& names) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  QuestionPlan plan;
  plan.names = names;
  parse_group_by(names.group_by, texts.group_by, plan.query);
  // Must come before parse_sort_by, which looks up a name such as p99.9 among these percentiles.
  if (texts.percentiles)
    plan.query.percentiles = parse_percentiles(names.percentiles, *texts.percentiles);
  parse_sort_by(names.sort_by, texts.sort_by, plan.query, names.percentiles);
  plan.query.histogram = texts.histogram;
  plan.query.reverse = texts.reverse;
  plan.query.kind = texts.kind;
  plan.query.kernel = texts.kernel;
  plan.query.operation_contains = texts.operation_contains;
  plan.query.tile_ranges = parse_lists(names.tiles, texts.tiles);
  plan.query.phase_ranges = parse_lists(names.phases, texts.phases);
  for (const std::string& text : texts.metadata)
    plan.query.metadata.push_back(parse_metadata(text));
  if (texts.at) plan.at = parse_instant(names.at, *texts.at);
  // The limit is the largest 64-bit number, so only a value that doesn't fit is out of range; 0 is
  // accepted.
  if (texts.limit) plan.query.limit = parse_count(names.limit, *texts.limit, largest);
  if (texts.samples) plan.query.sample_limit = parse_count(names.samples, *texts.samples, largest);
  if (texts.from) plan.from = parse_instant(names.from, *texts.from);
  if (texts.to) plan.to = parse_instant(names.to, *texts.to);
  if (texts.clip && !texts.from && !texts.to) {
    throw UsageError(fmt::format("{} needs a window: give {} or {} (or both)", names.clip,
                                 names.from, names.to));
  }
  plan.query.clip = texts.clip;
  // Two cycle counts are checked at once; a time waits for the clock rate.
  if (plan.from && plan.to && plan.from->units_per_second == 0 && plan.to->units_per_second == 0) {
    // The clock rate of 0 and the empty source are placeholders: both instants are plain cycle
    // counts here, so no rate is needed.
    check_window(names, *plan.from, instant_to_cycles(*plan.from, 0, ""), *plan.to,
                 instant_to_cycles(*plan.to, 0, ""));
  }
  plan.format = texts.format;
  plan.jobs = texts.jobs ? parse_jobs(names.jobs, *texts.jobs) : available_cores();
  // Standard input is used up by the first read, so a second "-" would find nothing left.
  if (std::count(texts.profiles.begin(), texts.profiles.end(), "-") > 1)
    throw UsageError("standard input (-) can be read only once");
  return plan;
}

// Leaves the plan unchanged and works on a copy, so one plan can be completed again for another
// clock rate.
quarn_profile::Query complete_query(const QuestionPlan& plan, std::uint64_t clock_hz,
                                    const std::string& source) {
  quarn_profile::Query query = plan.query;
  if (plan.at) query.at_offset = instant_to_cycles(*plan.at, clock_hz, source);
  if (plan.from) query.window_from = instant_to_cycles(*plan.from, clock_hz, source);
  if (plan.to) query.window_to = instant_to_cycles(*plan.to, clock_hz, source);
  if (plan.from && plan.to) {
    // Needed although plan_question may have checked already: a window with a time on either side
    // could not be compared until now. Both cycle values were set just above.
    check_window(plan.names, *plan.from, *query.window_from, *plan.to, *query.window_to);
  }
  return query;
}

}  // namespace quarn_query_input
