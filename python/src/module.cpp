// The native half of the Python package `quarn` (quarn/_native): profiles
// read into columns, questions answered by the engine, partial answers
// merged and encoded. The GIL is released while files are read and while the
// engine works, so that other Python threads run meanwhile; the Python half
// (quarn/__init__.py) gives the functions their keywords and frames the answers.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "options.hpp"
#include "profile_frames.hpp"
#include "quarn_answers/names.hpp"
#include "quarn_balance/balance.hpp"
#include "quarn_balance/balance_json.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_profile/partial.hpp"
#include "quarn_profile/query.hpp"
#include "quarn_query_input/balance_inputs.hpp"
#include "quarn_query_input/choices.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/numbers.hpp"
#include "quarn_query_input/profile_inputs.hpp"
#include "quarn_query_input/question_options.hpp"
#include "report_objects.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

// A profile read whole, as columns (a fraction of the records' memory); Python
// shares it between the queries and frames that borrow it, and nothing changes it.
struct LoadedProfile {
  quarn_package::ProfileColumns columns{};
  std::string source;  // names the profile in messages
};

// A partial answer. The engine's partial is not to be used on two threads at
// once, and the GIL is released while it works, so a lock guards it.
struct PartialHandle {
  explicit PartialHandle(quarn_profile::PartialQuery held, std::optional<std::uint64_t> clock = {})
      : partial(std::move(held)), clock_hz(clock) {}

  quarn_profile::PartialQuery partial;
  std::optional<std::uint64_t> clock_hz;  // known when read here; its bytes do not tell it
  std::mutex lock;
};

using Report = std::shared_ptr<quarn_profile::QueryReport>;

Report share(quarn_profile::QueryReport report) {
  return std::make_shared<quarn_profile::QueryReport>(std::move(report));
}

std::shared_ptr<LoadedProfile> load(const std::string& path) {
  auto loaded = std::make_shared<LoadedProfile>();
  loaded->source = quarn_query_input::profile_source_name(path);
  py::gil_scoped_release unlocked;
  std::uint64_t samples = 0;
  loaded->columns =
      quarn_query_input::load_input_columns({path}, quarn_query_input::available_cores(), samples);
  return loaded;
}

quarn_profile::Query question_for(const quarn_query_input::QuestionPlan& options,
                                  const LoadedProfile& profile) {
  return quarn_query_input::complete_query(options, profile.columns.clock_hz(), profile.source);
}

Report query_profile(const LoadedProfile& profile, const quarn_query_input::QuestionPlan& options) {
  py::gil_scoped_release unlocked;
  return share(quarn_profile::query(profile.columns, question_for(options, profile)));
}

// Streams the files into partials, one per reading thread, merged in tile order.
quarn_query_input::FoldedInputs fold(const std::vector<std::string>& paths,
                                     const quarn_query_input::QuestionPlan& options,
                                     quarn_query_input::ChunkRange chunks = {}) {
  quarn_query_input::require_profiles(paths, "source");
  const std::string source = quarn_query_input::profile_source_name(paths.front());
  return quarn_query_input::fold_inputs(
      paths, options.jobs,
      [&](std::uint64_t clock_hz) {
        return quarn_query_input::complete_query(options, clock_hz, source);
      },
      chunks);
}

Report query_files(const std::vector<std::string>& paths,
                   const quarn_query_input::QuestionPlan& options) {
  py::gil_scoped_release unlocked;
  const quarn_query_input::FoldedInputs folded = fold(paths, options);
  return share(folded.partial.finish());
}

std::unique_ptr<PartialHandle> partial_profile(const LoadedProfile& profile,
                                               const quarn_query_input::QuestionPlan& options) {
  py::gil_scoped_release unlocked;
  const std::uint64_t clock_hz = profile.columns.clock_hz();
  quarn_profile::PartialQuery partial(question_for(options, profile), clock_hz);
  partial.add(profile.columns);
  return std::make_unique<PartialHandle>(std::move(partial), clock_hz);
}

std::unique_ptr<PartialHandle> partial_files(const std::vector<std::string>& paths,
                                             const quarn_query_input::QuestionPlan& options) {
  py::gil_scoped_release unlocked;
  quarn_query_input::FoldedInputs folded = fold(paths, options);
  return std::make_unique<PartialHandle>(std::move(folded.partial), folded.clock_hz);
}

// The balance question's order, from its own words (quarn_balance::balance_order_names).
quarn_balance::BalanceOrder balance_order(const std::string& sort_by) {
  return quarn_query_input::choose("sort_by", sort_by, quarn_balance::balance_order_names);
}

// The balance of a loaded profile, as the text that `balance --format json` writes.
std::string balance_profile(const LoadedProfile& profile,
                            const quarn_query_input::QuestionPlan& options,
                            const std::string& sort_by) {
  const quarn_balance::BalanceOrder order = balance_order(sort_by);
  py::gil_scoped_release unlocked;
  return quarn_balance::balance_json(quarn_balance::balance(
      profile.columns, {.query = question_for(options, profile), .order = order}));
}

// The balance of files read as one, each read twice a batch at a time, as balance_profile.
std::string balance_files(const std::vector<std::string>& paths,
                          const quarn_query_input::QuestionPlan& options,
                          const std::string& sort_by) {
  const quarn_balance::BalanceOrder order = balance_order(sort_by);
  py::gil_scoped_release unlocked;
  quarn_query_input::require_profiles(paths, "source");
  const std::string source = quarn_query_input::profile_source_name(paths.front());
  return quarn_balance::balance_json(
      quarn_query_input::balance_inputs(paths, options.jobs, [&](std::uint64_t clock_hz) {
        return quarn_balance::BalanceQuestion{
            .query = quarn_query_input::complete_query(options, clock_hz, source), .order = order};
      }));
}

// The rounds of a balance for a cluster: each part's tally travels as its bytes, which do not
// hold the question; every step makes the question again from the options and the clock rate.
quarn_balance::BalanceQuestion balance_question(const quarn_query_input::QuestionPlan& options,
                                                const std::string& sort_by, std::uint64_t clock_hz,
                                                const std::string& source) {
  return {.query = quarn_query_input::complete_query(options, clock_hz, source),
          .order = balance_order(sort_by)};
}

quarn_query_input::ChunkRange chunk_range(std::optional<std::uint64_t> first,
                                          std::optional<std::uint64_t> end) {
  if (!first || !end) return {};
  return {.first = *first, .end = *end};
}

// The first round over one file, or chunks first up to end of it: (clock rate, bytes).
std::pair<std::uint64_t, py::bytes> balance_busy(const std::string& path,
                                                 std::optional<std::uint64_t> first,
                                                 std::optional<std::uint64_t> end,
                                                 const quarn_query_input::QuestionPlan& options) {
  std::uint64_t clock_rate = 0;
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    const std::string source = quarn_query_input::profile_source_name(path);
    bytes = quarn_query_input::busy_inputs(
                {path}, options.jobs,
                [&](std::uint64_t clock_hz) {
                  clock_rate = clock_hz;
                  return quarn_balance::BalanceQuestion{
                      .query = quarn_query_input::complete_query(options, clock_hz, source)};
                },
                chunk_range(first, end))
                .to_bytes();
  }
  return {clock_rate, py::bytes(bytes)};
}

py::bytes balance_merge_busy(const quarn_query_input::QuestionPlan& options, std::uint64_t clock_hz,
                             const std::string& source, const std::string& earlier,
                             const std::string& later) {
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    const quarn_profile::Query query = quarn_query_input::complete_query(options, clock_hz, source);
    quarn_balance::BusyTally tally = quarn_balance::BusyTally::from_bytes(query, earlier);
    tally.merge(quarn_balance::BusyTally::from_bytes(query, later));
    bytes = tally.to_bytes();
  }
  return py::bytes(bytes);
}

std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> balance_holders(
    const quarn_query_input::QuestionPlan& options, std::uint64_t clock_hz,
    const std::string& source, const std::string& busy) {
  const quarn_profile::Query query = quarn_query_input::complete_query(options, clock_hz, source);
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> holders;
  for (const quarn_balance::OccurrenceHolder& holder :
       quarn_balance::BusyTally::from_bytes(query, busy).holders()) {
    holders.emplace_back(holder.phase, holder.epoch, holder.holder);
  }
  return holders;
}

std::vector<quarn_balance::OccurrenceHolder> holder_list(
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>& holders) {
  std::vector<quarn_balance::OccurrenceHolder> list;
  list.reserve(holders.size());
  for (const auto& [phase, epoch, holder] : holders) {
    list.push_back({.phase = phase, .epoch = epoch, .holder = holder});
  }
  return list;
}

// The second round over one file, or chunks of it, given every occurrence's holder.
py::bytes balance_critical(
    const std::string& path, std::optional<std::uint64_t> first, std::optional<std::uint64_t> end,
    const quarn_query_input::QuestionPlan& options,
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>& holders) {
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    const std::string source = quarn_query_input::profile_source_name(path);
    bytes = quarn_query_input::critical_inputs(
                {path}, options.jobs,
                [&](std::uint64_t clock_hz) {
                  return quarn_balance::BalanceQuestion{
                      .query = quarn_query_input::complete_query(options, clock_hz, source)};
                },
                holder_list(holders), chunk_range(first, end))
                .to_bytes();
  }
  return py::bytes(bytes);
}

py::bytes balance_merge_critical(const quarn_query_input::QuestionPlan& options,
                                 std::uint64_t clock_hz, const std::string& source,
                                 const std::string& earlier, const std::string& later) {
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    const quarn_profile::Query query = quarn_query_input::complete_query(options, clock_hz, source);
    quarn_balance::CriticalTally tally = quarn_balance::CriticalTally::from_bytes(query, earlier);
    tally.merge(quarn_balance::CriticalTally::from_bytes(query, later));
    bytes = tally.to_bytes();
  }
  return py::bytes(bytes);
}

std::string balance_finish(const quarn_query_input::QuestionPlan& options,
                           const std::string& sort_by, std::uint64_t clock_hz,
                           const std::string& source, const std::string& busy,
                           const std::string& critical) {
  const quarn_balance::BalanceQuestion question =
      balance_question(options, sort_by, clock_hz, source);
  py::gil_scoped_release unlocked;
  return quarn_balance::balance_json(quarn_balance::finish_balance(
      question, quarn_balance::BusyTally::from_bytes(question.query, busy),
      quarn_balance::CriticalTally::from_bytes(question.query, critical)));
}

// The partial answer of chunks first up to end of one compact file.
std::unique_ptr<PartialHandle> partial_chunks(const std::string& path, std::uint64_t first,
                                              std::uint64_t end,
                                              const quarn_query_input::QuestionPlan& options) {
  py::gil_scoped_release unlocked;
  quarn_query_input::FoldedInputs folded = fold({path}, options, {.first = first, .end = end});
  return std::make_unique<PartialHandle>(std::move(folded.partial), folded.clock_hz);
}

// The sample count of each chunk of a compact file, from its index; None for a JSON profile.
std::optional<std::vector<std::uint64_t>> compact_chunks(const std::string& path) {
  py::gil_scoped_release unlocked;
  const auto index =
      quarn_package::read_compact_index(path, quarn_query_input::profile_source_name(path));
  if (!index) return std::nullopt;
  std::vector<std::uint64_t> samples;
  samples.reserve(index->size());
  for (const quarn_package::ChunkSummary& chunk : *index) samples.push_back(chunk.sample_count);
  return samples;
}

void merge(PartialHandle& earlier, PartialHandle& later) {
  if (&earlier == &later) throw std::invalid_argument("a partial cannot merge itself");
  py::gil_scoped_release unlocked;
  const std::scoped_lock both(earlier.lock, later.lock);
  earlier.partial.merge(std::move(later.partial));
  if (!earlier.clock_hz) earlier.clock_hz = later.clock_hz;
}

Report finish(PartialHandle& handle) {
  py::gil_scoped_release unlocked;
  const std::scoped_lock held(handle.lock);
  return share(handle.partial.finish());
}

py::bytes to_bytes(PartialHandle& handle) {
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    const std::scoped_lock held(handle.lock);
    bytes = handle.partial.to_bytes();
  }
  return py::bytes(bytes);
}

std::unique_ptr<PartialHandle> from_bytes(const py::buffer& data) {
  // Bytes, or a buffer that a pickler handed over out of band, read in place: the request
  // holds the buffer, and refuses one that is not contiguous.
  const py::buffer_info buffer = data.request();
  if (buffer.ndim != 1 || buffer.itemsize != 1 || buffer.strides[0] != 1) {
    throw py::value_error("from_bytes: the data is not a run of bytes");
  }
  const std::string_view view(static_cast<const char*>(buffer.ptr),
                              static_cast<std::size_t>(buffer.size));
  py::gil_scoped_release unlocked;
  return std::make_unique<PartialHandle>(quarn_profile::PartialQuery::from_bytes(view));
}

// Checks that two inputs read as one profile share a clock rate, with the message the command
// gives.
void check_same_clock(const std::string& first_source, std::uint64_t first_clock_hz,
                      const std::string& source, std::uint64_t clock_hz) {
  quarn_query_input::SharedClock clock;
  clock.check(first_clock_hz, first_source);
  clock.check(clock_hz, source);
}

// The engine's own time for a question, in seconds per run: what the package's
// overhead is measured against.
std::vector<double> time_query(const LoadedProfile& profile,
                               const quarn_query_input::QuestionPlan& options, int runs) {
  py::gil_scoped_release unlocked;
  const quarn_profile::Query question = question_for(options, profile);
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    // The report is freed within the time, as a C++ caller's would be after reading it.
    static_cast<void>(quarn_profile::query(profile.columns, question));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    seconds.push_back(elapsed.count());
  }
  return seconds;
}

// Stores one text of a keyword through the description of the options that
// the command and the local server read too.
void store_keyword(quarn_query_input::QuestionTexts& texts, std::string_view keyword,
                   const std::string& value) {
  for (const quarn_query_input::QuestionOption& option : quarn_query_input::question_options()) {
    if (option.keyword == keyword) return quarn_query_input::store_option(option, texts, value);
  }
  throw std::invalid_argument("not a keyword of a question: " + std::string(keyword));
}

// The word of each OptionValue, in its order, as the Python half converts each kind.
constexpr std::array<std::string_view, 8> value_words = {
    "word", "text", "numbers", "metadata", "instant", "count", "switch", "percentages"};

// Every keyword of quarn.query as (keyword, kind of value, default): the
// default is the value the keyword takes when not given, as Python writes it.
py::list question_keyword_list() {
  py::list keywords;
  for (const quarn_query_input::QuestionOption& option : quarn_query_input::question_options()) {
    py::object fallback = py::none();
    const std::string text(option.default_text);
    if (option.value == quarn_query_input::OptionValue::Switch) {
      fallback = py::bool_(text == "true");
    } else if (option.value == quarn_query_input::OptionValue::Count && !text.empty()) {
      fallback = py::int_(std::stoull(text));
    } else if (!text.empty()) {
      fallback = py::str(text);
    }
    keywords.append(py::make_tuple(
        py::str(std::string(option.keyword)),
        py::str(std::string(value_words.at(static_cast<std::size_t>(option.value)))), fallback));
  }
  return keywords;
}

quarn_query_input::QuestionPlan options(const quarn_query_input::QuestionTexts& texts,
                                        const py::list& metadata) {
  std::vector<quarn_profile::MetadataFilter> filters;
  for (const py::handle item : metadata) {
    if (py::isinstance<py::str>(item)) {
      filters.push_back(quarn_query_input::parse_metadata(item.cast<std::string>()));
    } else {
      const auto [name, value] = item.cast<std::pair<std::string, std::optional<std::string>>>();
      filters.push_back({.name = name, .value = value});
    }
  }
  return make_options(texts, std::move(filters));
}

}  // namespace
}  // namespace quarn_python

PYBIND11_MODULE(_native, module) {
  using namespace quarn_python;
  module.doc() = "The native half of the quarn package: use quarn, not this module.";

  // A profile that cannot be read is a bad value, as it is a bad input to the command.
  py::register_exception<quarn_package::ProfileError>(module, "ProfileError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr fault) {
    try {
      if (fault) std::rethrow_exception(fault);
    } catch (const quarn_query_input::UsageError& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    }
  });

  py::class_<LoadedProfile, std::shared_ptr<LoadedProfile>>(module, "Profile")
      .def_property_readonly(
          "clock_hz", [](const LoadedProfile& profile) { return profile.columns.clock_hz(); })
      .def_property_readonly(
          "tile_count", [](const LoadedProfile& profile) { return profile.columns.tile_count(); })
      .def_property_readonly(
          "sample_count",
          [](const LoadedProfile& profile) { return profile.columns.sample_count(); })
      .def_property_readonly("source", [](const LoadedProfile& profile) { return profile.source; })
      .def("sample_columns",
           [](const LoadedProfile& profile) { return sample_frame_columns(profile.columns); })
      .def("metadata_columns",
           [](const LoadedProfile& profile) { return metadata_frame_columns(profile.columns); })
      .def("texts", [](const LoadedProfile& profile) { return pool_texts(profile.columns); });

  py::class_<quarn_query_input::QuestionPlan>(module, "QuestionPlan");

  py::class_<quarn_profile::QueryReport, std::shared_ptr<quarn_profile::QueryReport>>(module,
                                                                                      "Report")
      .def("totals", &totals)
      .def("group_columns", &group_columns)
      .def("sample_columns", &sample_columns)
      .def("to_dict", &report_dict)
      .def_static("from_dict",
                  [](const py::dict& values) { return share(report_from_dict(values)); });

  py::class_<PartialHandle>(module, "Partial")
      .def("merge", &merge)
      .def("finish", &finish)
      .def("to_bytes", &to_bytes)
      .def_static("from_bytes", &from_bytes)
      .def_property_readonly("clock_hz",
                             [](const PartialHandle& handle) { return handle.clock_hz; });

  module.def("options", &options);
  module.def("load", &load);
  module.def("query_profile", &query_profile);
  module.def("query_files", &query_files);
  module.def("balance_profile", &balance_profile);
  module.def("balance_files", &balance_files);
  module.def("check_balance_order",
             [](const std::string& sort_by) { static_cast<void>(balance_order(sort_by)); });
  module.def("balance_busy", &balance_busy);
  module.def("balance_merge_busy", &balance_merge_busy);
  module.def("balance_holders", &balance_holders);
  module.def("balance_critical", &balance_critical);
  module.def("balance_merge_critical", &balance_merge_critical);
  module.def("balance_finish", &balance_finish);
  module.def("partial_profile", &partial_profile);
  module.def("partial_files", &partial_files);
  module.def("partial_chunks", &partial_chunks);
  module.def("compact_chunks", &compact_chunks);
  module.def("check_same_clock", &check_same_clock);
  module.def("time_query", &time_query);
  module.def("step_kinds", &step_kind_words);

  // The texts of a question, filled one keyword's text at a time (store);
  // question_keywords lists the keywords, their kinds and their defaults.
  py::class_<quarn_query_input::QuestionTexts>(module, "QuestionTexts").def(py::init<>());
  module.def("store", &store_keyword);
  module.def("question_keywords", &question_keyword_list);
}
