#include "quarn_cli/question_plan.hpp"

#include <limits>
#include <utility>

#include "number_ranges.hpp"

namespace quarn_cli {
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
  return quarn_profile::detail::disjoint_ranges(std::move(ranges));
}

}  // namespace

quarn_profile::MetadataFilter parse_metadata(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return {.name = text};
  return {.name = text.substr(0, equals), .value = text.substr(equals + 1)};
}

QuestionPlan plan_question(const QuestionTexts& texts, const OptionNames& names) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  QuestionPlan plan;
  plan.query.group_by = texts.group_by;
  plan.query.sort_by = texts.sort_by;
  plan.query.kind = texts.kind;
  plan.query.kernel = texts.kernel;
  plan.query.operation_contains = texts.operation_contains;
  plan.query.tile_ranges = parse_lists(names.tiles, texts.tiles);
  plan.query.phase_ranges = parse_lists(names.phases, texts.phases);
  for (const std::string& text : texts.metadata)
    plan.query.metadata.push_back(parse_metadata(text));
  if (texts.at) plan.at = parse_instant(names.at, *texts.at);
  if (texts.limit) plan.query.limit = parse_count(names.limit, *texts.limit, largest);
  if (texts.samples) plan.query.sample_limit = parse_count(names.samples, *texts.samples, largest);
  return plan;
}

quarn_profile::Query complete_query(const QuestionPlan& plan, std::uint64_t clock_hz,
                                    const std::string& source) {
  quarn_profile::Query query = plan.query;
  if (plan.at) query.at_offset = instant_to_cycles(*plan.at, clock_hz, source);
  return query;
}

}  // namespace quarn_cli
