#include "quarn_cli/question_plan.hpp"

#include <limits>
#include <set>

namespace quarn_cli {
namespace {

std::vector<NumberRange> parse_lists(std::string_view option,
                                     const std::vector<std::string>& lists) {
  std::vector<NumberRange> ranges;
  for (const std::string& list : lists) {
    const std::vector<NumberRange> parsed = parse_number_list(option, list);
    ranges.insert(ranges.end(), parsed.begin(), parsed.end());
  }
  return ranges;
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
  plan.tiles = parse_lists(names.tiles, texts.tiles);
  plan.phases = parse_lists(names.phases, texts.phases);
  for (const std::string& text : texts.metadata)
    plan.query.metadata.push_back(parse_metadata(text));
  if (texts.at) plan.at = parse_instant(names.at, *texts.at);
  if (texts.limit) plan.query.limit = parse_count(names.limit, *texts.limit, largest);
  if (texts.samples) plan.query.sample_limit = parse_count(names.samples, *texts.samples, largest);
  return plan;
}

bool needs_whole_profile(const QuestionPlan& plan) {
  return has_wide_range(plan.tiles) || has_wide_range(plan.phases);
}

quarn_profile::Query complete_query(const QuestionPlan& plan, std::uint64_t clock_hz,
                                    const std::string& source) {
  quarn_profile::Query query = plan.query;
  query.tiles = expand_ranges(plan.tiles, {});
  query.phases = expand_ranges(plan.phases, {});
  if (plan.at) query.at_offset = instant_to_cycles(*plan.at, clock_hz, source);
  return query;
}

quarn_profile::Query complete_query(const QuestionPlan& plan,
                                    const quarn_package::ProfileReport& report,
                                    const std::string& source) {
  quarn_profile::Query query = plan.query;
  std::set<std::uint32_t> present_tiles;
  std::set<std::uint32_t> present_phases;
  if (needs_whole_profile(plan)) {
    for (const auto& tile : report.tiles) {
      present_tiles.insert(tile.physical_tile);
      for (const auto& sample : tile.samples) present_phases.insert(sample.step.phase);
    }
  }
  query.tiles = expand_ranges(plan.tiles, present_tiles);
  query.phases = expand_ranges(plan.phases, present_phases);
  if (plan.at) query.at_offset = instant_to_cycles(*plan.at, report.clock_hz, source);
  return query;
}

}  // namespace quarn_cli
