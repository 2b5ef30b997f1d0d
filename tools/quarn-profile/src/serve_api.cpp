#include "serve_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "diff_formats.hpp"
#include "formats.hpp"
#include "quarn_answers/answer_json.hpp"
#include "quarn_answers/names.hpp"
#include "quarn_balance/balance.hpp"
#include "quarn_balance/balance_json.hpp"
#include "quarn_compare/comparison.hpp"
#include "quarn_package/json_writer.hpp"
#include "quarn_profile/partial.hpp"
#include "quarn_profile/query.hpp"
#include "quarn_query_input/choices.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/fold_runs.hpp"
#include "quarn_query_input/question_options.hpp"

namespace quarn_cli {
namespace {

using quarn_package::JsonLayout;
using quarn_package::JsonWriter;

constexpr int bad_request = 400;

// The keyword that a parameter stands for: "meta" is the command's word for
// quarn.query's "metadata", and the shorter one in an address.
std::string_view keyword_of(std::string_view parameter) {
  return parameter == "meta" ? std::string_view("metadata") : parameter;
}

std::string parameter_words() {
  std::string words;
  for (const quarn_query_input::QuestionOption& keyword : quarn_query_input::question_keywords()) {
    if (!words.empty()) words.append(", ");
    words.append(keyword.keyword);
  }
  return words;
}

// Stores every parameter but the token through the keyword table and checks
// the values as the command does. Throws UsageError naming the parameter.
quarn_query_input::QuestionPlan plan_parameters(const ApiParameters& parameters) {
  quarn_query_input::QuestionTexts texts;
  std::set<std::string_view> given;
  for (const auto& [parameter, value] : parameters) {
    if (parameter == "token") continue;
    const std::string_view name = keyword_of(parameter);
    const quarn_query_input::QuestionOption* keyword =
        quarn_query_input::find_question_keyword(name);
    if (keyword == nullptr) {
      throw quarn_query_input::UsageError(fmt::format(
          "{}: not a parameter of the query; the parameters are {}", parameter, parameter_words()));
    }
    if (!given.insert(keyword->keyword).second && !keyword->repeatable()) {
      throw quarn_query_input::UsageError(
          fmt::format("{}: given more than once; give it once", parameter));
    }
    quarn_query_input::store_option(*keyword, texts, value);
  }
  return quarn_query_input::plan_question(texts, quarn_query_input::keyword_names());
}

// Runs `answer`, turning what a bad question throws into a 400 and anything
// else into a 500, each with {"error": ...}.
template <typename Answer>
ApiAnswer answer_safely(Answer&& answer) {
  try {
    return {.status = 200, .body = answer()};
  } catch (const quarn_query_input::UsageError& error) {
    return {.status = bad_request, .body = error_json(error.what())};
  } catch (const std::bad_alloc&) {
    return {.status = 500, .body = error_json("out of memory")};
  } catch (const std::exception& error) {
    return {.status = 500, .body = error_json(error.what())};
  }
}

template <typename Value>
void sort_unique(std::vector<Value>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The distinct texts of one text column (kernels or operations) over every run, sorted.
std::vector<std::string_view> column_texts(
    const std::vector<quarn_package::ProfileColumns>& runs,
    std::span<const std::uint32_t> (*column)(const quarn_package::TileColumns&)) {
  std::vector<std::string_view> texts;
  for (const quarn_package::ProfileColumns& columns : runs) {
    std::vector<bool> used(columns.text_count(), false);
    for (const std::uint32_t number : column(columns.all_samples())) used[number] = true;
    for (std::uint32_t number = 0; number < used.size(); ++number) {
      if (used[number]) texts.push_back(columns.text(number));
    }
  }
  sort_unique(texts);
  return texts;
}

std::vector<std::string_view> metadata_names(
    const std::vector<quarn_package::ProfileColumns>& runs) {
  std::vector<std::string_view> names;
  for (const quarn_package::ProfileColumns& columns : runs) {
    for (std::uint32_t list = 0; list < columns.metadata_count(); ++list) {
      for (const quarn_package::MetadataTexts& entry : columns.metadata(list))
        names.push_back(columns.text(entry.name));
    }
  }
  sort_unique(names);
  return names;
}

std::vector<std::uint32_t> phase_numbers(const std::vector<quarn_package::ProfileColumns>& runs) {
  std::vector<std::uint32_t> numbers;
  for (const quarn_package::ProfileColumns& columns : runs) {
    const std::span<const std::uint32_t> phases = columns.all_samples().phase;
    numbers.insert(numbers.end(), phases.begin(), phases.end());
    sort_unique(numbers);
  }
  return numbers;
}

void write_texts(JsonWriter& json, std::string_view key,
                 const std::vector<std::string_view>& texts) {
  json.key(key).begin_array(JsonLayout::Compact);
  for (const std::string_view text : texts) json.string(text);
  json.end_array();
}

std::string describe_profile(const ServedProfile& profile, const ServedProfile* base,
                             unsigned threads) {
  quarn_profile::Query totals_only;
  totals_only.limit = 0;
  const quarn_profile::QueryReport totals = profile.answer(totals_only, threads);

  std::ostringstream text;
  JsonWriter json(text, JsonLayout::Indented);
  json.begin_object();
  json.key("name").string(profile.display_name);
  json.key("base_name");
  if (base != nullptr) {
    json.string(base->display_name);
  } else {
    json.null();
  }
  quarn_answers::write_totals_members(json, totals);
  write_texts(json, "kernels",
              column_texts(profile.runs, [](const quarn_package::TileColumns& samples) {
                return samples.kernel;
              }));
  write_texts(json, "operations",
              column_texts(profile.runs, [](const quarn_package::TileColumns& samples) {
                return samples.operation;
              }));
  write_texts(json, "metadata_names", metadata_names(profile.runs));
  json.key("phases").begin_array(JsonLayout::Compact);
  for (const std::uint32_t phase : phase_numbers(profile.runs)) json.number(phase);
  json.end_array();
  // The choices of the enumerations, from their name tables, so that the
  // page offers every word the server takes.
  json.key("group_by_words").begin_array(JsonLayout::Compact);
  for (const quarn_answers::GroupByName& name : quarn_answers::group_by_names)
    json.string(name.option);
  json.end_array();
  json.key("sort_by_words").begin_array(JsonLayout::Compact);
  for (const quarn_answers::SortByName& name : quarn_answers::sort_by_names)
    json.string(name.option);
  json.end_array();
  json.key("parameters").begin_array(JsonLayout::Compact);
  for (const quarn_query_input::QuestionOption& keyword : quarn_query_input::question_keywords())
    json.string(keyword.keyword);
  json.end_array();
  json.end_object().finish();
  return std::move(text).str();
}

}  // namespace

std::string error_json(const std::string& message) {
  std::ostringstream text;
  JsonWriter json(text, JsonLayout::Compact);
  json.begin_object().key("error").string(message).end_object().finish();
  return std::move(text).str();
}

quarn_profile::QueryReport ServedProfile::answer(const quarn_profile::Query& question,
                                                 unsigned threads) const {
  if (runs.size() == 1) return quarn_profile::query(runs.front(), question);
  quarn_profile::PartialQuery whole =
      quarn_query_input::fold_held_runs<quarn_profile::PartialQuery>(
          runs, threads, [&] { return quarn_profile::PartialQuery(question, clock_hz()); });
  return whole.finish();
}

ServedProfiles::ServedProfiles(ServedProfile profile, std::optional<ServedProfile> base,
                               unsigned threads)
    : profile_(std::move(profile)), base_(std::move(base)), threads_(threads) {
  profile_json_ = describe_profile(profile_, base_ ? &*base_ : nullptr, threads_);
}

ApiAnswer ServedProfiles::query(const ApiParameters& parameters) const {
  return answer_safely([&] {
    const quarn_query_input::QuestionPlan plan = plan_parameters(parameters);
    const quarn_profile::Query question =
        quarn_query_input::complete_query(plan, profile_.clock_hz(), profile_.source);
    return format_json(profile_.answer(question, threads_));
  });
}

ApiAnswer ServedProfiles::balance(const ApiParameters& parameters) const {
  return answer_safely([&] {
    // sort_by takes the balance's own words; the listing and the groups' extra figures play
    // no part in it, as the command has no such options.
    ApiParameters question_parameters;
    quarn_balance::BalanceOrder order = quarn_balance::BalanceOrder::Idle;
    bool ordered = false;
    for (const auto& [parameter, value] : parameters) {
      if (parameter == "sort_by") {
        if (ordered)
          throw quarn_query_input::UsageError("sort_by: given more than once; give it once");
        order = quarn_query_input::choose("sort_by", value, quarn_balance::balance_order_names);
        ordered = true;
      } else if (parameter == "sample_limit" || parameter == "percentiles" ||
                 parameter == "histogram") {
        throw quarn_query_input::UsageError(fmt::format(
            "{}: not a parameter of the balance; it takes the query's filters, group_by, "
            "sort_by, reverse and limit",
            parameter));
      } else {
        question_parameters.emplace_back(parameter, value);
      }
    }
    const quarn_query_input::QuestionPlan plan = plan_parameters(question_parameters);
    const quarn_balance::BalanceQuestion question{
        .query = quarn_query_input::complete_query(plan, profile_.clock_hz(), profile_.source),
        .order = order};
    const std::uint64_t clock_hz = profile_.clock_hz();
    const quarn_balance::BusyTally busy =
        quarn_query_input::fold_held_runs<quarn_balance::BusyTally>(profile_.runs, threads_, [&] {
          return quarn_balance::BusyTally(question.query, clock_hz);
        });
    const std::vector<quarn_balance::OccurrenceHolder> holders = busy.holders();
    const quarn_balance::CriticalTally critical =
        quarn_query_input::fold_held_runs<quarn_balance::CriticalTally>(
            profile_.runs, threads_,
            [&] { return quarn_balance::CriticalTally(question.query, holders); });
    return quarn_balance::balance_json(quarn_balance::finish_balance(question, busy, critical));
  });
}

ApiAnswer ServedProfiles::diff(const ApiParameters& parameters) const {
  if (!base_) {
    return {.status = 404,
            .body = error_json("no profile to compare with: start serve with --compare BASE")};
  }
  return answer_safely([&] {
    quarn_query_input::QuestionPlan plan = plan_parameters(parameters);
    if (plan.query.sample_limit > 0) {
      throw quarn_query_input::UsageError(
          "sample_limit: a comparison lists no samples; ask /api/query about one profile for them");
    }
    // As `diff` does: both sides whole, the limit cutting the lined-up rows.
    const std::optional<std::uint64_t> limit = plan.query.limit;
    plan.query.limit.reset();
    const quarn_profile::Query base_question =
        quarn_query_input::complete_query(plan, base_->clock_hz(), base_->source);
    const quarn_profile::Query question =
        quarn_query_input::complete_query(plan, profile_.clock_hz(), profile_.source);
    quarn_compare::Comparison comparison =
        quarn_compare::compare_answers(base_->answer(base_question, threads_),
                                       profile_.answer(question, threads_), plan.query.sort_by);
    quarn_compare::keep_first_rows(comparison, limit);
    return format_diff_json(comparison);
  });
}

}  // namespace quarn_cli
