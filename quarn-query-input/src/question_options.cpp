/*
 * Describes each question option in one table row: its flag, keyword, help text, value form,
 * default and the QuestionTexts field it fills. The functions below derive from that table, so the
 * names in messages, the keyword list and the storing of values stay in step with it. store_option
 * lets the type of a row's field decide whether a value replaces, is appended or is converted
 * first.
 */
#include "quarn_query_input/question_options.hpp"

#include <array>
#include <string>
#include <string_view>

#include "quarn_answers/names.hpp"
#include "quarn_query_input/choices.hpp"
#include "quarn_query_input/errors.hpp"

namespace quarn_query_input {
namespace {

using Texts = QuestionTexts;
using Use = OptionUse;
using Value = OptionValue;

// Flags and keywords can differ by more than dashes: --tile goes with tiles, --meta with metadata,
// and --samples with sample_limit. Row order matters because question_keywords cuts rows off the
// end. The closing numbers do not follow row order; they run from 0 to 16 without gap or repeat,
// and jobs has -1. The array size must be changed along with the rows.
constexpr std::array<QuestionOption, 18> options = {{
    {"--group-by", "group_by", "GROUP",
     "Group rows by kind, kernel, operation, phase, tile, or meta:NAME, the value of the step's "
     "first metadata entry NAME (default kernel)",
     Use::Shape, Value::Word, &Texts::group_by, "kernel", 0},
    {"--sort-by", "sort_by", "ORDER",
     "Order rows by a figure, largest first: samples, tiles, phases, phase-cycles, phase-ms, "
     "work-cycles, active-tiles, mean, p50, p95, an asked percentile (p99.9), max, first, last; "
     "or by name, ascending (default phase-cycles; ties by name)",
     Use::Shape, Value::Word, &Texts::sort_by, "phase-cycles", 1},
    {"--kind", "kind", "KIND", "Only steps of this kind: exchange or compute", Use::Filter,
     Value::Word, &Texts::kind, "", 5},
    {"--kernel", "kernel", "TEXT",
     "Only steps whose kernel is exactly this text (\"\" for steps without a kernel)", Use::Filter,
     Value::Text, &Texts::kernel, "", 6},
    {"--operation-contains", "operation_contains", "TEXT",
     "Only steps whose operation contains this text", Use::Filter, Value::Text,
     &Texts::operation_contains, "", 7},
    {"--tile", "tiles", "LIST",
     "Only these physical tiles: numbers and ranges such as 0-63,128; repeatable", Use::Filter,
     Value::Numbers, &Texts::tiles, "", 8},
    {"--phase", "phases", "LIST",
     "Only these phases, any epoch: numbers and ranges such as 0-3,7; repeatable", Use::Filter,
     Value::Numbers, &Texts::phases, "", 9},
    {"--meta", "metadata", "NAME[=VALUE]",
     "Only steps with a metadata entry NAME, or NAME=VALUE for that value too; repeatable, all "
     "must hold",
     Use::Filter, Value::Metadata, &Texts::metadata, "", 10},
    {"--at", "at", "INSTANT",
     "Only samples running at this instant of their tile's timeline: cycles (1500) or a time "
     "with unit ns, us, ms or s (2.5us), rounded down to a whole cycle",
     Use::Filter, Value::Instant, &Texts::at, "", 11},
    {"--limit", "limit", "N", "Show at most this many group rows", Use::Shape, Value::Count,
     &Texts::limit, "", 15},
    {"--samples", "sample_limit", "N", "List this many longest matching samples", Use::Listing,
     Value::Count, &Texts::samples, "0", 16},
    {"--from", "from_", "INSTANT",
     "Only samples in a window of the tile timelines from this instant (units as --at; default "
     "0): a sample overlapping it, or of duration 0 inside it",
     Use::Filter, Value::Instant, &Texts::from, "", 12},
    {"--to", "to", "INSTANT", "The window's end, not included (units as --at; default the end)",
     Use::Filter, Value::Instant, &Texts::to, "", 13},
    {"--clip", "clip", "",
     "Count only the part of each sample inside the window (needs --from or --to)", Use::Filter,
     Value::Switch, &Texts::clip, "false", 14},
    {"--percentiles", "percentiles", "LIST",
     "Each group also carries these percentiles of its durations, such as 50,90,99,99.9: at "
     "most 8, each above 0 and at most 100, at most 3 decimals",
     Use::Shape, Value::Percentages, &Texts::percentiles, "", 3},
    {"--histogram", "histogram", "",
     "Each group also counts its durations in power-of-two buckets: a sparkline in the table, "
     "pairs [lower, count] in JSON; CSV leaves it out",
     Use::Shape, Value::Switch, &Texts::histogram, "false", 4},
    {"--reverse", "reverse", "", "Turn the rows' final order round (before --limit)", Use::Shape,
     Value::Switch, &Texts::reverse, "false", 2},
    // The reading options come last.
    {"--jobs", "jobs", "N",
     "Read and fold the profile on N threads (default: the number of available cores); the "
     "answer is the same for every N",
     Use::Reading, Value::Count, &Texts::jobs, "", -1},
}};

// How many rows at the end of the table are left out of the keyword list. A new reading option
// must be placed after the question options and raise this number, or it would show up as a
// keyword and push nothing out.
constexpr std::size_t reading_options = 1;

// A switch given as text, as a query string gives it.
bool switch_value(std::string_view keyword, const std::string& value) {
  // Only these two exact spellings are accepted; "1", "True" and empty text throw.
  if (value == "true") return true;
  if (value == "false") return false;
  throw UsageError(std::string(keyword) + ": '" + value + "' is not a switch; give true or false");
}

// The names of the options that messages mention, spelt as `spelling` says.
OptionNames names_by(std::string_view QuestionOption::*spelling) {
  // Finds the row by the field it fills, not by a name, so renaming a flag or keyword in the table
  // also changes the messages. Two fields are equal only when they have the same type and point to
  // the same member.
  const auto name = [spelling](OptionField field) {
    for (const QuestionOption& option : options) {
      if (option.field == field) return option.*spelling;
    }
    // Reached only for a field without a row; the fields asked for below each have one.
    return std::string_view();
  };
  return {
      .group_by = name(&Texts::group_by),
      .sort_by = name(&Texts::sort_by),
      .kind = name(&Texts::kind),
      .tiles = name(&Texts::tiles),
      .phases = name(&Texts::phases),
      .at = name(&Texts::at),
      .limit = name(&Texts::limit),
      .samples = name(&Texts::samples),
      .from = name(&Texts::from),
      .to = name(&Texts::to),
      .clip = name(&Texts::clip),
      .percentiles = name(&Texts::percentiles),
      .jobs = name(&Texts::jobs),
  };
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// language makes this first initialisation safe across threads.
const OptionNames& flag_names() {
  static const OptionNames names = names_by(&QuestionOption::flag);
  return names;
}

// The same set of names spelt as keywords: samples reads "--samples" in flag_names and
// "sample_limit" here.
const OptionNames& keyword_names() {
  static const OptionNames names = names_by(&QuestionOption::keyword);
  return names;
}

std::span<const QuestionOption> question_options() {
  return options;
}

std::span<const QuestionOption> question_keywords() {
  // With 18 rows and 1 reading option, this is a view of the first 17.
  return question_options().first(options.size() - reading_options);
}

// Searches only the keyword view, so "jobs" gives nullptr although the table has a row for it.
const QuestionOption* find_question_keyword(std::string_view keyword) {
  for (const QuestionOption& option : question_keywords()) {
    if (option.keyword == keyword) return &option;
  }
  return nullptr;
}

// Stores one value in the field that the row points to. std::visit picks the overload by the
// field's type, so a new kind of field needs an overload here before the code compiles.
void store_option(const QuestionOption& option, QuestionTexts& texts, const std::string& value) {
  struct Store {
    const QuestionOption& option;
    QuestionTexts& texts;
    const std::string& value;
    // A repeated option overwrites the earlier value, so the last one wins.
    void operator()(std::string QuestionTexts::*field) const { texts.*field = value; }
    // Even an empty value marks the option as given. That keeps a kernel filter of "" (steps
    // without a kernel) apart from no kernel filter.
    void operator()(std::optional<std::string> QuestionTexts::*field) const {
      texts.*field = value;
    }
    // Repeatable options gather their values in the order given; each value may itself be a list,
    // which is split later.
    void operator()(std::vector<std::string> QuestionTexts::*field) const {
      (texts.*field).push_back(value);
    }
    void operator()(bool QuestionTexts::*field) const {
      // An error names the keyword, not the flag, whichever way the value came in.
      texts.*field = switch_value(option.keyword, value);
    }
    void operator()(std::optional<quarn_profile::StepKind> QuestionTexts::*field) const {
      // Converted here, so a wrong kind is reported while storing and later steps get a ready
      // value.
      texts.*field = choose(option.keyword, value, quarn_answers::step_kind_names);
    }
  };
  std::visit(Store{option, texts, value}, option.field);
}

}  // namespace quarn_query_input
