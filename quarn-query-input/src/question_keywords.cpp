/*
 * Maps each question keyword to a small function that stores a text value in QuestionTexts.
 * Switches and the step kind are converted at once and throw on a bad value, while the other
 * values are kept as raw text. The table is fixed at compile time, and the functions below it list
 * it or find one entry by name.
 */
#include "quarn_query_input/question_keywords.hpp"

#include <array>
#include <string>
#include <string_view>

#include "quarn_answers/names.hpp"
#include "quarn_query_input/choices.hpp"
#include "quarn_query_input/errors.hpp"

namespace quarn_query_input {
namespace {

using Texts = QuestionTexts;
using Value = const std::string&;

// A switch given as text, as a query string gives it.
bool switch_value(std::string_view keyword, Value value) {
  // The match is exact: "True", "1" and an empty value all end in the error.
  if (value == "true") return true;
  if (value == "false") return false;
  throw UsageError(std::string(keyword) + ": '" + value + "' is not a switch; give true or false");
}

// The flag after the name is true for tiles, phases and metadata, whose functions append; for the
// others a second value replaces the first. Keywords need not equal field names: sample_limit
// fills samples, and from_ fills from. The array size is written out, so it must be changed along
// with the rows; a size too large would leave blank entries at the end.
constexpr std::array<QuestionKeyword, 17> keywords = {{
    {"group_by", false, [](Texts& texts, Value value) { texts.group_by = value; }},
    {"sort_by", false, [](Texts& texts, Value value) { texts.sort_by = value; }},
    {"kind", false,
     [](Texts& texts, Value value) {
       texts.kind = choose(keyword_names.kind, value, quarn_answers::step_kind_names);
     }},
    {"kernel", false, [](Texts& texts, Value value) { texts.kernel = value; }},
    {"operation_contains", false,
     [](Texts& texts, Value value) { texts.operation_contains = value; }},
    {"tiles", true, [](Texts& texts, Value value) { texts.tiles.push_back(value); }},
    {"phases", true, [](Texts& texts, Value value) { texts.phases.push_back(value); }},
    {"metadata", true, [](Texts& texts, Value value) { texts.metadata.push_back(value); }},
    {"at", false, [](Texts& texts, Value value) { texts.at = value; }},
    {"limit", false, [](Texts& texts, Value value) { texts.limit = value; }},
    {"sample_limit", false, [](Texts& texts, Value value) { texts.samples = value; }},
    {"from_", false, [](Texts& texts, Value value) { texts.from = value; }},
    {"to", false, [](Texts& texts, Value value) { texts.to = value; }},
    {"clip", false,
     [](Texts& texts, Value value) { texts.clip = switch_value(keyword_names.clip, value); }},
    {"percentiles", false, [](Texts& texts, Value value) { texts.percentiles = value; }},
    {"histogram", false,
     [](Texts& texts, Value value) { texts.histogram = switch_value("histogram", value); }},
    {"reverse", false,
     [](Texts& texts, Value value) { texts.reverse = switch_value("reverse", value); }},
}};

}  // namespace

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const QuestionKeyword> question_keywords() {
  return keywords;
}

// Compares names exactly, with case, and returns nullptr for an unknown one. A found pointer leads
// into the static table, so the caller must not free it.
const QuestionKeyword* find_question_keyword(std::string_view name) {
  for (const QuestionKeyword& keyword : keywords) {
    if (keyword.name == name) return &keyword;
  }
  return nullptr;
}

}  // namespace quarn_query_input
