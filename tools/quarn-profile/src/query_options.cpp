#include "query_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "errors.hpp"
#include "profile_input.hpp"
#include "spelling.hpp"

namespace quarn_cli {
namespace {

template <typename Value, std::size_t size>
using Choices = std::array<std::pair<std::string_view, Value>, size>;

constexpr Choices<quarn_profile::GroupBy, 5> group_choices = {{
    {"kind", quarn_profile::GroupBy::Kind},
    {"kernel", quarn_profile::GroupBy::Kernel},
    {"operation", quarn_profile::GroupBy::Operation},
    {"phase", quarn_profile::GroupBy::Phase},
    {"tile", quarn_profile::GroupBy::Tile},
}};

constexpr Choices<quarn_profile::SortBy, 5> sort_choices = {{
    {"phase-cycles", quarn_profile::SortBy::PhaseCycles},
    {"work-cycles", quarn_profile::SortBy::WorkCycles},
    {"maximum-cycles", quarn_profile::SortBy::MaximumCycles},
    {"samples", quarn_profile::SortBy::Samples},
    {"name", quarn_profile::SortBy::Name},
}};

constexpr Choices<quarn_profile::StepKind, 2> kind_choices = {{
    {"exchange", quarn_profile::StepKind::Exchange},
    {"compute", quarn_profile::StepKind::Compute},
}};

constexpr Choices<Format, 3> format_choices = {{
    {"table", Format::Table},
    {"json", Format::Json},
    {"csv", Format::Csv},
}};

template <typename Value, std::size_t size>
Value choose(std::string_view option, std::string_view text, const Choices<Value, size>& choices) {
  std::string names;
  std::vector<std::string> spellings;
  for (const auto& [name, value] : choices) {
    if (name == text) return value;
    if (!names.empty()) names.append(", ");
    names.append(name);
    spellings.emplace_back(name);
  }
  const std::optional<std::string> nearest = nearest_spelling(text, spellings);
  throw UsageError(fmt::format("{}: '{}' is not one of the choices: {}{}", option, text, names,
                               nearest ? fmt::format("; did you mean '{}'?", *nearest) : ""));
}

std::vector<NumberRange> parse_lists(std::string_view option,
                                     const std::vector<std::string>& lists) {
  std::vector<NumberRange> ranges;
  for (const std::string& list : lists) {
    const std::vector<NumberRange> parsed = parse_number_list(option, list);
    ranges.insert(ranges.end(), parsed.begin(), parsed.end());
  }
  return ranges;
}

quarn_profile::MetadataFilter parse_metadata(const std::string& text) {
  // The first '=' separates name and value, so values may contain '='.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return {.name = text};
  return {.name = text.substr(0, equals), .value = text.substr(equals + 1)};
}

}  // namespace

QueryPlan plan_query(const QueryArguments& arguments) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  QueryPlan plan;
  plan.format = choose("--format", arguments.format, format_choices);
  plan.query.group_by = choose("--group-by", arguments.group_by, group_choices);
  plan.query.sort_by = choose("--sort-by", arguments.sort_by, sort_choices);
  if (arguments.kind) plan.query.kind = choose("--kind", *arguments.kind, kind_choices);
  plan.query.kernel = arguments.kernel;
  plan.query.operation_contains = arguments.operation_contains;
  plan.tiles = parse_lists("--tile", arguments.tiles);
  plan.phases = parse_lists("--phase", arguments.phases);
  for (const std::string& text : arguments.metadata)
    plan.query.metadata.push_back(parse_metadata(text));
  if (arguments.at) plan.at = parse_instant(*arguments.at);
  if (arguments.limit) plan.query.limit = parse_count("--limit", *arguments.limit, largest);
  if (arguments.samples)
    plan.query.sample_limit = parse_count("--samples", *arguments.samples, largest);
  plan.jobs = arguments.jobs ? parse_jobs(*arguments.jobs) : available_cores();
  if (std::count(arguments.profiles.begin(), arguments.profiles.end(), "-") > 1)
    throw UsageError("standard input (-) can be read only once");
  return plan;
}

bool needs_whole_profile(const QueryPlan& plan) {
  return has_wide_range(plan.tiles) || has_wide_range(plan.phases);
}

quarn_profile::Query complete_query(const QueryPlan& plan, std::uint64_t clock_hz,
                                    const std::string& source) {
  quarn_profile::Query query = plan.query;
  query.tiles = expand_ranges(plan.tiles, {});
  query.phases = expand_ranges(plan.phases, {});
  if (plan.at) query.at_offset = instant_to_cycles(*plan.at, clock_hz, source);
  return query;
}

quarn_profile::Query complete_query(const QueryPlan& plan,
                                    const quarn_package::ProfileReport& report,
                                    const std::string& source) {
  quarn_profile::Query query = plan.query;
  std::set<std::uint32_t> present_tiles;
  std::set<std::uint32_t> present_phases;
  if (has_wide_range(plan.tiles) || has_wide_range(plan.phases)) {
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
