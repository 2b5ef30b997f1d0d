#include "quarn_cli/question_keywords.hpp"

#include <array>

#include "quarn_cli/choices.hpp"
#include "quarn_cli/names.hpp"

namespace quarn_cli {
namespace {

using Texts = QuestionTexts;
using Value = const std::string&;

constexpr std::array<QuestionKeyword, 11> keywords = {{
    {"group_by", false,
     [](Texts& texts, Value value) {
       texts.group_by = choose(keyword_names.group_by, value, group_by_names);
     }},
    {"sort_by", false,
     [](Texts& texts, Value value) {
       texts.sort_by = choose(keyword_names.sort_by, value, sort_by_names);
     }},
    {"kind", false,
     [](Texts& texts, Value value) {
       texts.kind = choose(keyword_names.kind, value, step_kind_names);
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
}};

}  // namespace

std::span<const QuestionKeyword> question_keywords() {
  return keywords;
}

const QuestionKeyword* find_question_keyword(std::string_view name) {
  for (const QuestionKeyword& keyword : keywords) {
    if (keyword.name == name) return &keyword;
  }
  return nullptr;
}

}  // namespace quarn_cli
