/*
 * Checks the option table and what is built on it. The first test walks question_options() for
 * duplicates and gaps, and compares it with the subset that question_keywords() gives the server.
 * The second pairs flag_names() with keyword_names() and shows that plan_question words its
 * messages with whichever set it is handed. The third looks options up by keyword, stores texts
 * through store_option and reads the QuestionTexts fields back.
 */
#include "quarn_query_input/question_options.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <set>
#include <string>
#include <vector>

#include "quarn_query_input/errors.hpp"

namespace {

using quarn_query_input::OptionUse;
using quarn_query_input::QuestionOption;
using quarn_query_input::QuestionTexts;

TEST_CASE("every option is described once, and the help and keyword orders are whole") {
  std::set<std::string_view> flags;
  std::set<std::string_view> keywords;
  std::vector<int> places;
  std::vector<quarn_query_input::OptionField> fields;
  for (const QuestionOption& option : quarn_query_input::question_options()) {
    CAPTURE(option.flag);
    CHECK(option.flag.starts_with("--"));
    CHECK(flags.insert(option.flag).second);
    CHECK(keywords.insert(option.keyword).second);
    // Two options writing one field would overwrite or mix each other's values, so a repeated
    // field fails even when flag and keyword differ.
    CHECK(std::find(fields.begin(), fields.end(), option.field) == fields.end());
    fields.push_back(option.field);
    CHECK(!option.help.empty());
    // Only a switch goes without a value in the help.
    CHECK(option.type_name.empty() == (option.value == quarn_query_input::OptionValue::Switch));
    // Reading options are left out here, so their help_place is not held to the numbering checked
    // below.
    if (option.use != OptionUse::Reading) places.push_back(option.help_place);
  }
  // Once sorted, the places must be exactly 0 to n-1. A gap or a repeat shows as a mismatch: 0, 1,
  // 1, 3 fails at index 2, where 1 stands instead of 2.
  std::sort(places.begin(), places.end());
  for (std::size_t place = 0; place < places.size(); ++place)
    CHECK(places[place] == static_cast<int>(place));

  // The server's keywords are the question's own: the reading options come last.
  const auto own = quarn_query_input::question_keywords();
  // The loop below would still pass if an option of the question's own were dropped; comparing the
  // sizes catches that.
  CHECK(own.size() == places.size());
  for (const QuestionOption& option : own) CHECK(option.use != OptionUse::Reading);
  CHECK(quarn_query_input::find_question_keyword("jobs") == nullptr);
  // REQUIRE ends the test on a null result, before the next line would dereference it.
  REQUIRE(quarn_query_input::find_question_keyword("sample_limit") != nullptr);
  CHECK(quarn_query_input::find_question_keyword("sample_limit")->flag == "--samples");
}

TEST_CASE("messages name an option by its flag or by its keyword") {
  const quarn_query_input::OptionNames& flags = quarn_query_input::flag_names();
  const quarn_query_input::OptionNames& keywords = quarn_query_input::keyword_names();
  const std::vector<std::pair<std::string_view, std::string_view>> names = {
      {flags.group_by, keywords.group_by}, {flags.samples, keywords.samples},
      {flags.from, keywords.from},         {flags.tiles, keywords.tiles},
      {flags.jobs, keywords.jobs},         {flags.percentiles, keywords.percentiles},
  };
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"--group-by", "group_by"}, {"--samples", "sample_limit"},
      {"--from", "from_"},        {"--tile", "tiles"},
      {"--jobs", "jobs"},         {"--percentiles", "percentiles"},
  };
  CHECK(names == expected);

  // The zero is stored as plain text and refused only when plan_question reads it. The message
  // opens with the keyword because the keyword names are passed in.
  QuestionTexts texts;
  texts.jobs = "0";
  CHECK_THROWS_WITH(quarn_query_input::plan_question(texts, keywords),
                    "jobs: 0 threads cannot read anything; give 1 or more");
}

TEST_CASE("a keyword's text is stored where the command's flag stores it") {
  QuestionTexts texts;
  // Takes the two steps of a keyword call, lookup then store. An unknown keyword ends the test
  // here instead of dereferencing null.
  const auto store = [&texts](std::string_view keyword, const std::string& value) {
    const QuestionOption* option = quarn_query_input::find_question_keyword(keyword);
    REQUIRE(option != nullptr);
    quarn_query_input::store_option(*option, texts, value);
  };
  // Both tile texts must survive in the order given, since a repeatable option appends where
  // others hold a single value.
  store("tiles", "0-3");
  store("tiles", "7");
  store("sample_limit", "5");
  store("from_", "2us");
  store("kind", "compute");
  store("reverse", "true");
  CHECK(texts.tiles == std::vector<std::string>{"0-3", "7"});
  CHECK(texts.samples == "5");
  CHECK(texts.from == "2us");
  CHECK(texts.kind == quarn_profile::StepKind::Compute);
  CHECK(texts.reverse);
  CHECK(quarn_query_input::find_question_keyword("tiles")->repeatable());
  CHECK_FALSE(quarn_query_input::find_question_keyword("kernel")->repeatable());

  // A switch takes its value as text here, so anything but a known word must be refused, under the
  // keyword's name and not the flag's.
  CHECK_THROWS_WITH(store("clip", "yes"), "clip: 'yes' is not a switch; give true or false");
  CHECK_THROWS_AS(store("kind", "computing"), quarn_query_input::UsageError);
}

}  // namespace
