/*
 * Puts a query's conditions into English phrases and finds the names of its grouping and ordering
 * in the tables of quarn_answers. describe_query tests the fields one by one and adds a phrase for
 * those that are set, with the two join helpers turning number lists into text. Names from the
 * query go between quotation marks as they are, so a caller that places the phrases in HTML or
 * JSON has to escape them.
 */
#include "query_text.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "quarn_answers/names.hpp"

namespace quarn_pictures::detail {

namespace {

// The set yields its numbers ascending and without repeats, so 7, 3, 7 in a query reads "3, 7".
std::string join_numbers(const std::set<std::uint32_t>& numbers) {
  std::string text;
  for (const std::uint32_t number : numbers) {
    if (!text.empty()) text += ", ";
    text += std::to_string(number);
  }
  return text;
}

// "0-63, 128": ranges as the options take them, in the query's order.
std::string join_ranges(const std::vector<quarn_profile::NumberRange>& ranges) {
  std::string text;
  for (const quarn_profile::NumberRange& range : ranges) {
    if (!text.empty()) text += ", ";
    text += std::to_string(range.first);
    if (range.last != range.first) {
      text += '-';
      text += std::to_string(range.last);
    }
  }
  return text;
}

}  // namespace

// This takes the table's option spelling, whereas sort_by_name takes the field spelling.
std::string_view group_by_name(quarn_profile::GroupBy group_by) {
  return quarn_answers::names_of(quarn_answers::group_by_names, group_by).option;
}

std::string_view sort_by_name(quarn_profile::SortBy sort_by) {
  return quarn_answers::names_of(quarn_answers::sort_by_names, sort_by).field;
}

std::vector<std::string> describe_query(const quarn_profile::Query& question) {
  std::vector<std::string> phrases;
  if (question.kind) {
    phrases.push_back(
        "kind is " +
        std::string(
            quarn_answers::names_of(quarn_answers::step_kind_names, *question.kind).option));
  }
  if (question.kernel) phrases.push_back("kernel is \"" + *question.kernel + "\"");
  if (question.operation_contains) {
    phrases.push_back("operation contains \"" + *question.operation_contains + "\"");
  }
  // Single tiles and tile ranges are separate fields, so a query with both gets two phrases that
  // begin with "tiles"; phases work the same way.
  if (!question.tiles.empty()) phrases.push_back("tiles " + join_numbers(question.tiles));
  if (!question.tile_ranges.empty())
    phrases.push_back("tiles " + join_ranges(question.tile_ranges));
  if (!question.phases.empty()) phrases.push_back("phases " + join_numbers(question.phases));
  if (!question.phase_ranges.empty())
    phrases.push_back("phases " + join_ranges(question.phase_ranges));
  for (const quarn_profile::MetadataFilter& filter : question.metadata) {
    // A filter without a value asks just for the presence of the name.
    phrases.push_back(filter.value ? "metadata \"" + filter.name + "\" is \"" + *filter.value + "\""
                                   : "metadata has \"" + filter.name + "\"");
  }
  if (question.at_offset) {
    phrases.push_back("running at cycle " + std::to_string(*question.at_offset));
  }
  // Tested for being set, not for its size: a limit of 0 still reads "at most 0 groups", while a
  // sample limit of 0 gives no phrase.
  if (question.limit) phrases.push_back("at most " + std::to_string(*question.limit) + " groups");
  if (question.sample_limit > 0) {
    phrases.push_back("listing the " + std::to_string(question.sample_limit) + " longest samples");
  }
  return phrases;
}

}  // namespace quarn_pictures::detail
