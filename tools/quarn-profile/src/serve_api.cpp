/*
 * Answers API requests about a profile held in memory, and optionally a base profile, with a
 * status and a JSON body. A request's parameters pass through the keyword table into a plan, which
 * is completed with the profile's clock and source and then folded over its runs. The balance
 * routes first take out their own parameters and sort_by, and share one kept BusyTally. Their work
 * runs inside answer_safely, which turns exceptions into error answers. The profiles do not change
 * after construction; the kept tally does, under kept_mutex_.
 */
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
#include "quarn_balance/balance_views.hpp"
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

// The binned matrix: bins along each side by default, the most along each side, and the most
// cells, so that an answer stays a few megabytes at most.
constexpr std::uint64_t default_tile_bins = 256;
constexpr std::uint64_t default_occurrence_bins = 1024;
constexpr std::uint64_t max_matrix_bins = 4096;
// Needed besides the limit per side: 4096 x 4096 would be 2^24 cells, while 4096 x 256 is exactly
// the 2^20 allowed.
constexpr std::uint64_t max_matrix_cells = std::uint64_t{1} << 20U;
// The holder's samples that an occurrence lists by default, and at most.
constexpr std::uint64_t default_listed_samples = 20;
constexpr std::uint64_t max_listed_samples = 10000;

// The keyword that a parameter stands for: "meta" is the command's word for
// quarn.query's "metadata", and the shorter one in an address.
std::string_view keyword_of(std::string_view parameter) {
  return parameter == "meta" ? std::string_view("metadata") : parameter;
}

// Joins the keywords with commas for error messages; the list shows "metadata", not its short form
// "meta".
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
    // The token is no part of the question, so it is skipped before the look-up that would refuse
    // it as unknown.
    if (parameter == "token") continue;
    const std::string_view name = keyword_of(parameter);
    const quarn_query_input::QuestionOption* keyword =
        quarn_query_input::find_question_keyword(name);
    if (keyword == nullptr) {
      throw quarn_query_input::UsageError(fmt::format(
          "{}: not a parameter of the query; the parameters are {}", parameter, parameter_words()));
    }
    // The set holds the table's keyword, not the name as sent, so "meta" and "metadata" in one
    // request count as the same parameter given twice.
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
  // The handlers go from special to general: std::bad_alloc derives from std::exception and would
  // never reach its own handler if that came first. Something thrown that is not a std::exception
  // passes through to the caller.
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
  // std::unique drops only equal neighbours, so the sort must come first: 3, 1, 3 becomes 1, 3, 3
  // and then 1, 3.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The distinct texts of one text column (kernels or operations) over every run, sorted.
std::vector<std::string_view> column_texts(
    const std::vector<quarn_package::ProfileColumns>& runs,
    std::span<const std::uint32_t> (*column)(const quarn_package::TileColumns&)) {
  // The result holds views of the runs' texts, not copies, so the runs must outlive it.
  std::vector<std::string_view> texts;
  for (const quarn_package::ProfileColumns& columns : runs) {
    // Text numbers count within one run, so the marks start afresh for each. Marking first adds a
    // text once per run however many samples use it; a text found in several runs is merged by
    // sort_unique at the end.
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
    // Done after each run rather than once at the end, so that the vector never grows beyond the
    // distinct phases so far plus one run's samples.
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
  // Only the totals are written below, so no rows are asked for.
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
    // The member is written even without a base, as null, so that a reader finds the key in both
    // cases.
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
  // Moving the stream lets str() hand over its buffer instead of copying it; finish() must come
  // before, as the writer works on this stream.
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
  // A single run needs no merging and is queried directly. With more runs, each partial query
  // starts from the same question and clock, and finish() makes the report from the merged whole.
  // An empty `runs` is not allowed, since clock_hz() reads the first one.
  if (runs.size() == 1) return quarn_profile::query(runs.front(), question);
  quarn_profile::PartialQuery whole =
      quarn_query_input::fold_held_runs<quarn_profile::PartialQuery>(
          runs, threads, [&] { return quarn_profile::PartialQuery(question, clock_hz()); });
  return whole.finish();
}

ServedProfiles::ServedProfiles(ServedProfile profile, std::optional<ServedProfile> base,
                               unsigned threads)
    : profile_(std::move(profile)), base_(std::move(base)), threads_(threads) {
  // Made once here and then only handed out by profile(). It reads the members, not the
  // parameters, which have been moved from by now.
  profile_json_ = describe_profile(profile_, base_ ? &*base_ : nullptr, threads_);
}

// The conversion to a full query uses this profile's own clock, and its source is the name for
// messages; a failure in parsing or answering ends as an error answer.
ApiAnswer ServedProfiles::query(const ApiParameters& parameters) const {
  return answer_safely([&] {
    const quarn_query_input::QuestionPlan plan = plan_parameters(parameters);
    const quarn_profile::Query question =
        quarn_query_input::complete_query(plan, profile_.clock_hz(), profile_.source);
    return format_json(profile_.answer(question, threads_));
  });
}

quarn_balance::BalanceQuestion ServedProfiles::balance_question(
    const ApiParameters& parameters, std::string_view route_words,
    const RouteParameter& route_parameter) const {
  // sort_by takes the balance's own words; the listing and the groups' extra figures play
  // no part in it, as the command has no such options.
  ApiParameters question_parameters;
  // The order kept when the request has no sort_by.
  quarn_balance::BalanceOrder order = quarn_balance::BalanceOrder::Idle;
  bool ordered = false;
  for (const auto& [parameter, value] : parameters) {
    // The route comes first, so a name it takes never reaches the checks below: this is how
    // balance_occurrence can accept sample_limit, which is refused further down. An empty
    // function, as balance() passes, counts as false and takes nothing.
    if (route_parameter && route_parameter(parameter, value)) continue;
    if (parameter == "sort_by") {
      if (ordered)
        throw quarn_query_input::UsageError("sort_by: given more than once; give it once");
      order = quarn_query_input::choose("sort_by", value, quarn_balance::balance_order_names);
      // A flag of its own is needed, because asking for Idle outright looks the same as the
      // default.
      ordered = true;
    } else if (!route_words.empty() && parameter != "token" &&
               quarn_query_input::find_question_keyword(keyword_of(parameter)) == nullptr) {
      // Reached only for a route with words of its own, so that the message can name them. On the
      // plain balance route an unknown name goes on to plan_parameters, which refuses it there.
      throw quarn_query_input::UsageError(
          fmt::format("{}: not a parameter of this route; it takes the balance's ({}, but "
                      "sample_limit, percentiles and histogram) and {}",
                      parameter, parameter_words(), route_words));
    } else if (parameter == "sample_limit" || parameter == "percentiles" ||
               parameter == "histogram") {
      throw quarn_query_input::UsageError(
          fmt::format("{}: not a parameter of the balance; it takes the query's filters, group_by, "
                      "sort_by, reverse and limit",
                      parameter));
    } else {
      question_parameters.emplace_back(parameter, value);
    }
  }
  // sort_by has been held back, as the keyword table would check it against the query's words and
  // not the balance's. Repeated or malformed filters are still caught here.
  const quarn_query_input::QuestionPlan plan = plan_parameters(question_parameters);
  return {.query = quarn_query_input::complete_query(plan, profile_.clock_hz(), profile_.source),
          .order = order};
}

std::shared_ptr<const quarn_balance::BusyTally> ServedProfiles::busy_tally(
    const quarn_profile::Query& query) const {
  std::promise<std::shared_ptr<const quarn_balance::BusyTally>> making;
  std::shared_future<std::shared_ptr<const quarn_balance::BusyTally>> tally;
  std::uint64_t made = 0;
  {
    const std::lock_guard lock(kept_mutex_);
    if (kept_tally_ && kept_tally_->query == query) return kept_tally_->tally.get();
    // The number tells this making from later ones. If making 5 fails after 6 has taken its place,
    // the cleanup below sees 6 and leaves the newer tally kept.
    made = ++tallies_made_;
    // This local copy of the future stays valid when another question replaces kept_tally_ before
    // the fold ends.
    tally = making.get_future().share();
    // Stored before the tally exists, so that a request for the same question finds the future and
    // does not start a second fold.
    kept_tally_ = KeptTally{.query = query, .made = made, .tally = tally};
  }
  try {
    const std::uint64_t clock_hz = profile_.clock_hz();
    making.set_value(std::make_shared<const quarn_balance::BusyTally>(
        quarn_query_input::fold_held_runs<quarn_balance::BusyTally>(
            profile_.runs, threads_, [&] { return quarn_balance::BusyTally(query, clock_hz); })));
  } catch (...) {
    // Those waiting get the same failure; the next request tries again.
    making.set_exception(std::current_exception());
    const std::lock_guard lock(kept_mutex_);
    if (kept_tally_ && kept_tally_->made == made) kept_tally_.reset();
  }
  // Gives the finished tally, or throws the stored failure again in this thread, where
  // answer_safely turns it into an answer.
  return tally.get();
}

ApiAnswer ServedProfiles::balance(const ApiParameters& parameters) const {
  return answer_safely([&] {
    const quarn_balance::BalanceQuestion question = balance_question(parameters, {}, {});
    // Holding the shared pointer keeps the tally alive until the answer is written, even if
    // another question replaces the kept one meanwhile.
    const std::shared_ptr<const quarn_balance::BusyTally> kept = busy_tally(question.query);
    const quarn_balance::BusyTally& busy = *kept;
    // The balance needs two rounds over the runs: the holders come out of the complete first
    // tally, and the critical tally of the second round is built from them.
    const std::vector<quarn_balance::OccurrenceHolder> holders = busy.holders();
    const quarn_balance::CriticalTally critical =
        quarn_query_input::fold_held_runs<quarn_balance::CriticalTally>(
            profile_.runs, threads_,
            [&] { return quarn_balance::CriticalTally(question.query, holders); });
    return quarn_balance::balance_json(quarn_balance::finish_balance(question, busy, critical));
  });
}

ApiAnswer ServedProfiles::balance_matrix(const ApiParameters& parameters) const {
  return answer_safely([&] {
    // Optional, so that a repeated parameter can be told from a first one and the defaults apply
    // only when none was given.
    std::optional<std::uint64_t> tile_bins;
    std::optional<std::uint64_t> occurrence_bins;
    const quarn_balance::BalanceQuestion question = balance_question(
        parameters, "tile_bins and occurrence_bins",
        [&](const std::string& parameter, const std::string& value) {
          std::optional<std::uint64_t>* bins = parameter == "tile_bins"         ? &tile_bins
                                               : parameter == "occurrence_bins" ? &occurrence_bins
                                                                                : nullptr;
          // Returning false hands the parameter back to balance_question, which treats it as one
          // of the balance's or refuses it.
          if (bins == nullptr) return false;
          if (*bins)
            throw quarn_query_input::UsageError(
                fmt::format("{}: given more than once; give it once", parameter));
          *bins = quarn_query_input::parse_count(parameter, value, max_matrix_bins);
          // parse_count is given only an upper limit here, so zero bins have to be refused
          // separately.
          if (**bins == 0) {
            throw quarn_query_input::UsageError(
                fmt::format("{}: 0 is below the least value, 1", parameter));
          }
          return true;
        });
    const std::uint64_t across = occurrence_bins.value_or(default_occurrence_bins);
    const std::uint64_t down = tile_bins.value_or(default_tile_bins);
    // The product cannot overflow, as both sides are at most 4096. 4096 x 256 passes, 4096 x 257
    // is refused, and the defaults, 256 x 1024, are a quarter of the limit.
    if (across * down > max_matrix_cells) {
      throw quarn_query_input::UsageError(
          fmt::format("tile_bins, occurrence_bins: {} x {} cells are more than the {} allowed; "
                      "ask for fewer bins",
                      down, across, max_matrix_cells));
    }
    return quarn_balance::busy_matrix_json(
        quarn_balance::busy_matrix(*busy_tally(question.query), down, across));
  });
}

ApiAnswer ServedProfiles::balance_occurrence(const ApiParameters& parameters) const {
  // These two are declared outside the lambda because the 404 message below names them after it
  // has returned.
  std::optional<std::uint64_t> phase;
  std::optional<std::uint64_t> epoch;
  std::uint64_t listed = default_listed_samples;
  // `listed` starts with its default, so it cannot show by itself whether the request has set it.
  bool listed_given = false;
  ApiAnswer answer = answer_safely([&] {
    const quarn_balance::BalanceQuestion question = balance_question(
        parameters, "phase, epoch and sample_limit",
        [&](const std::string& parameter, const std::string& value) {
          // A null `number` stands for sample_limit from the next check on, since other names have
          // returned by then.
          std::optional<std::uint64_t>* number = parameter == "phase"   ? &phase
                                                 : parameter == "epoch" ? &epoch
                                                                        : nullptr;
          if (number == nullptr && parameter != "sample_limit") return false;
          if ((number != nullptr && *number) || (number == nullptr && listed_given)) {
            throw quarn_query_input::UsageError(
                fmt::format("{}: given more than once; give it once", parameter));
          }
          if (number != nullptr) {
            *number = quarn_query_input::parse_count(parameter, value, UINT32_MAX);
          } else {
            listed = quarn_query_input::parse_count(parameter, value, max_listed_samples);
            listed_given = true;
          }
          return true;
        });
    // Both are required. Phase is checked first, so a request lacking both is told about phase.
    for (const auto& [name, value] : {std::pair{"phase", &phase}, std::pair{"epoch", &epoch}}) {
      if (!*value) {
        throw quarn_query_input::UsageError(
            fmt::format("{}: missing; name the occurrence by phase and epoch", name));
      }
    }
    // The casts lose nothing, as both values were parsed with UINT32_MAX as the limit.
    const std::optional<quarn_balance::OccurrenceTiles> tiles = quarn_balance::occurrence_tiles(
        *busy_tally(question.query), static_cast<std::uint32_t>(*phase),
        static_cast<std::uint32_t>(*epoch));
    // An empty body is the sign for "no such occurrence", turned into a 404 below; a JSON answer
    // is never empty.
    if (!tiles) return std::string();
    const quarn_balance::OccurrenceHolder holder{.phase = tiles->occurrence.phase,
                                                 .epoch = tiles->occurrence.epoch,
                                                 .holder = tiles->occurrence.holder};
    return quarn_balance::occurrence_json(
        *tiles, quarn_balance::holder_samples(profile_.runs, question.query, holder, listed));
  });
  // An empty body with status 200 comes only from the return above, after phase and epoch were
  // checked, so both can be read here.
  if (answer.status == 200 && answer.body.empty()) {
    return {.status = 404,
            .body = error_json(fmt::format(
                "phase {} epoch {}: no matching sample lies in this occurrence", *phase, *epoch))};
  }
  return answer;
}

ApiAnswer ServedProfiles::diff(const ApiParameters& parameters) const {
  if (!base_) {
    return {.status = 404,
            .body = error_json("no profile to compare with: start serve with --compare BASE")};
  }
  return answer_safely([&] {
    quarn_query_input::QuestionPlan plan = plan_parameters(parameters);
    // Checked after planning, so an unknown or malformed parameter is reported first;
    // sample_limit=0 asks for no samples and is let through.
    if (plan.query.sample_limit > 0) {
      throw quarn_query_input::UsageError(
          "sample_limit: a comparison lists no samples; ask /api/query about one profile for them");
    }
    // As `diff` does: both sides whole, the limit cutting the lined-up rows.
    const std::optional<std::uint64_t> limit = plan.query.limit;
    // With a limit of 1, a base led by kernel A and a new profile led by B would each lose the
    // other's row, and the two could not be lined up.
    plan.query.limit.reset();
    // The same plan is completed twice, since the two profiles may have different clocks and have
    // sources of their own.
    const quarn_profile::Query base_question =
        quarn_query_input::complete_query(plan, base_->clock_hz(), base_->source);
    const quarn_profile::Query question =
        quarn_query_input::complete_query(plan, profile_.clock_hz(), profile_.source);
    quarn_compare::Comparison comparison =
        quarn_compare::compare_answers(base_->answer(base_question, threads_),
                                       profile_.answer(question, threads_), plan.query.sort_by);
    // The limit put aside above is applied here, to the rows of the comparison.
    quarn_compare::keep_first_rows(comparison, limit);
    return format_diff_json(comparison);
  });
}

}  // namespace quarn_cli
