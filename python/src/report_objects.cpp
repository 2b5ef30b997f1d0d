/*
 * Turns a query report into Python values in two shapes, and one of them back into a report. For
 * tables, totals gives a dict of single values, while group_columns and sample_columns give dicts
 * of columns built by the array helpers in the unnamed namespace. For a nested form, report_dict
 * adds lists of row dicts to the totals, and report_from_dict reads that form back into plain C++
 * values. Apart from the group figures, which both directions take from
 * quarn_answers::group_figures, keys are spelled out on each side, so a key changed in a writing
 * function must change in its reading one too.
 */
#include "report_objects.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn_answers/group_figures.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

// A column of one numeric field, with the field's own type.
template <typename Row, typename Value>
py::array_t<Value> numbers(const std::vector<Row>& rows, Value Row::*field) {
  // A new one-dimensional array is contiguous, so one pointer can run through it. No rows give an
  // empty array that still has the field's type.
  py::array_t<Value> column(static_cast<py::ssize_t>(rows.size()));
  Value* out = column.mutable_data();
  for (const Row& row : rows) *out++ = row.*field;
  return column;
}

// An array of Python objects, as pandas keeps a column of texts or lists: a frame takes it as it
// is, where a list would be copied into one.
class ObjectColumn {
 public:
  explicit ObjectColumn(std::size_t size)
      : array_(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(size)}),
        slots_(static_cast<PyObject**>(array_.mutable_data())) {}
  // Stores `value` at `index` (numpy filled the new array with None).
  void set(std::size_t index, py::object value) {
    // Each slot owns one reference: the old object's is dropped, and release() hands over the one
    // that value holds. Without release(), the end of value would drop a reference the array still
    // counts on.
    Py_XDECREF(slots_[index]);
    slots_[index] = value.release().ptr();
  }
  // Callable only on an rvalue, as in std::move(column).take(), because the array leaves the
  // object: set must not be called afterwards.
  py::array take() && { return std::move(array_); }

 private:
  // Declared before slots_ because members are initialised in this order, and slots_ points into
  // this array's buffer.
  py::array array_;
  PyObject** slots_;
};

// A column of texts; rows that repeat a text share one str object, as kinds and names repeat.
template <typename Row>
py::array texts(const std::vector<Row>& rows, std::string Row::*field) {
  ObjectColumn column(rows.size());
  // The keys are views of the texts in rows, which outlive the map. For compute, exchange,
  // compute, two str objects are made and the third row takes the first one again.
  std::unordered_map<std::string_view, py::object> made;
  std::size_t index = 0;
  for (const Row& row : rows) {
    const std::string& text = row.*field;
    auto [found, added] = made.try_emplace(text);
    if (added) found->second = py::str(text);
    // Passing the object by value takes a new reference for the slot, so the str lives on in the
    // array when the map is gone.
    column.set(index++, found->second);
  }
  return std::move(column).take();
}

// A column of one figure of the list, in the type the row holds it in.
template <typename Value, typename Getter>
py::array_t<Value> figure_column(const std::vector<quarn_profile::GroupSummary>& rows,
                                 Getter getter) {
  // The cast below must not narrow: group_columns picks Value from the figure's own is_whole and
  // narrow.
  py::array_t<Value> column(static_cast<py::ssize_t>(rows.size()));
  Value* out = column.mutable_data();
  for (const auto& row : rows) *out++ = static_cast<Value>(getter(row));
  return column;
}

// The text as a uint32 if all of it is a decimal number in range, otherwise nothing. from_chars
// stops at the first character that is no digit, so "12a" fails the check of the end; an empty
// text, a sign, or "4294967296", one past the largest uint32, is an error. Leading zeros are
// accepted and lost: "007" gives 7.
std::optional<std::uint32_t> whole_number(const std::string& text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A dimension's column: its values are decimal numbers (phase, epoch,
// physicalTile), so uint32 for sorting and plotting; as texts otherwise, with
// None where a group lacks it, which the engine never gives.
py::object dimension(const std::vector<quarn_profile::GroupSummary>& groups,
                     const std::string& name) {
  py::array_t<std::uint32_t> column(static_cast<py::ssize_t>(groups.size()));
  std::uint32_t* out = column.mutable_data();
  // One value that is no number turns the whole column into texts: for "0", "1", "x" the array is
  // given up at the third group, and the second loop starts over to give all three as str. With no
  // groups the empty uint32 array is returned.
  bool all_numbers = true;
  for (const auto& group : groups) {
    const auto found = group.dimensions.find(name);
    const std::optional<std::uint32_t> value =
        found == group.dimensions.end() ? std::nullopt : whole_number(found->second);
    if (!value) {
      all_numbers = false;
      break;
    }
    *out++ = *value;
  }
  if (all_numbers) return column;
  py::list values(groups.size());
  std::size_t index = 0;
  for (const auto& group : groups) {
    const auto found = group.dimensions.find(name);
    values[index++] =
        found == group.dimensions.end() ? py::object(py::none()) : py::str(found->second);
  }
  return values;
}

// A sample's metadata as (name, value) tuples in the sample's order, repeated names included. This
// is the form for columns; sample_dict writes dicts instead.
py::list metadata_pairs(const std::vector<quarn_profile::MetadataEntry>& metadata) {
  py::list pairs(metadata.size());
  std::size_t index = 0;
  for (const auto& entry : metadata)
    pairs[index++] = py::make_tuple(py::str(entry.name), py::str(entry.value));
  return pairs;
}

// A group's asked percentiles as [{"percent": 99.9, "cycles": N}], as JSON writes them.
py::list percentile_list(const quarn_profile::GroupSummary& group) {
  py::list entries;
  for (const quarn_profile::PercentileCycles& entry : group.percentiles) {
    py::dict pair;
    // Thousandths keep the percentile exact in the report: 99900 becomes 99.9 here, and
    // group_from_dict rounds it back to 99900.
    pair["percent"] = entry.thousandths / 1000.0;
    pair["cycles"] = entry.cycles;
    entries.append(pair);
  }
  return entries;
}

// A group's histogram as [[lower, count]], non-empty buckets ascending, as JSON writes it.
py::list histogram_list(const quarn_profile::GroupSummary& group) {
  py::list buckets;
  for (const quarn_profile::HistogramBucket& bucket : group.histogram) {
    py::list pair;
    pair.append(bucket.lower);
    pair.append(bucket.count);
    buckets.append(pair);
  }
  return buckets;
}

// One group as a dict that group_from_dict can read back. The figures stand beside name and
// dimensions under their own names, so a figure added to the list appears here without a change.
py::dict group_dict(const quarn_profile::GroupSummary& group) {
  py::dict dimensions;
  for (const auto& [name, value] : group.dimensions) dimensions[py::str(name)] = py::str(value);
  py::dict row;
  row["name"] = py::str(group.name);
  row["dimensions"] = dimensions;
  for (const quarn_answers::GroupFigure& figure : quarn_answers::group_figures) {
    const py::str key(figure.name.data(), figure.name.size());
    // Only the getter that fits the figure's kind is called, so whole figures become int and the
    // others float.
    if (figure.is_whole()) {
      row[key] = figure.whole(group);
    } else {
      row[key] = figure.real(group);
    }
  }
  // As in JSON: only when asked.
  if (!group.percentiles.empty()) row["percentiles"] = percentile_list(group);
  if (!group.histogram.empty()) row["histogram"] = histogram_list(group);
  return row;
}

// One sample as a dict under the keys that sample_from_dict reads. Metadata is a list of dicts
// rather than a mapping, which keeps its order and any repeated name.
py::dict sample_dict(const quarn_profile::SampleRecord& sample) {
  py::list metadata(sample.metadata.size());
  std::size_t index = 0;
  for (const auto& entry : sample.metadata) {
    py::dict pair;
    pair["name"] = py::str(entry.name);
    pair["value"] = py::str(entry.value);
    metadata[index++] = pair;
  }
  py::dict row;
  row["physical_tile"] = sample.physical_tile;
  row["offset"] = sample.offset;
  row["duration"] = sample.duration;
  row["phase"] = sample.phase;
  row["epoch"] = sample.epoch;
  row["kind"] = py::str(sample.kind);
  row["operation"] = py::str(sample.operation);
  row["kernel"] = py::str(sample.kernel);
  row["metadata"] = metadata;
  return row;
}

// Reads one entry as a C++ value. A missing key raises Python's KeyError, and a value of the wrong
// type or outside the range of Value fails the cast. With an optional as Value, None gives an
// empty one, through pybind11/stl.h.
template <typename Value>
Value field(const py::handle& values, const char* name) {
  return values[name].cast<Value>();
}

// Rebuilds a group from the dict of group_dict. Everything is copied into C++ values, so the
// result does not depend on the dict afterwards.
quarn_profile::GroupSummary group_from_dict(const py::handle& values) {
  quarn_profile::GroupSummary group{.name = field<std::string>(values, "name")};
  for (const auto& [name, value] : values["dimensions"].cast<py::dict>())
    group.dimensions.emplace(name.cast<std::string>(), value.cast<std::string>());
  // The dict's figures are those group_dict wrote: each read back through
  // the same list, as a number of the row's type.
  for (const quarn_answers::GroupFigure& figure : quarn_answers::group_figures) {
    const char* const name = figure.name.data();  // the list's names are literals
    if (!figure.is_whole()) {
      figure.set_real(group, field<double>(values, name));
    } else if (figure.narrow) {
      // Narrow figures are read as uint32, so that a number above 4294967295 fails the cast
      // instead of being cut to 32 bits.
      figure.set_whole(group, field<std::uint32_t>(values, name));
    } else {
      figure.set_whole(group, field<std::uint64_t>(values, name));
    }
  }
  // group_dict leaves this key and "histogram" out when their lists are empty, so a missing key
  // means an empty list and not an error.
  if (values.contains("percentiles")) {
    for (const py::handle entry : values["percentiles"]) {
      const double percent = field<double>(entry, "percent");
      // The product of a decimal fraction may fall just beside the whole number, and a plain cast
      // would cut 99899.99 to 99899; rounding restores 99900.
      group.percentiles.push_back(
          {.thousandths = static_cast<std::uint32_t>(std::llround(percent * 1000.0)),
           .cycles = field<std::uint32_t>(entry, "cycles")});
    }
  }
  if (values.contains("histogram")) {
    for (const py::handle bucket : values["histogram"]) {
      // The order is that of histogram_list: the bucket's lower bound first, then its count.
      const auto pair = bucket.cast<py::sequence>();
      group.histogram.push_back(
          {.lower = pair[0].cast<std::uint32_t>(), .count = pair[1].cast<std::uint64_t>()});
    }
  }
  return group;
}

// Rebuilds a sample from the dict of sample_dict. All its keys are required, "metadata" too, which
// is an empty list for a sample without any.
quarn_profile::SampleRecord sample_from_dict(const py::handle& values) {
  quarn_profile::SampleRecord sample{.physical_tile = field<std::uint32_t>(values, "physical_tile"),
                                     .offset = field<std::uint64_t>(values, "offset"),
                                     .duration = field<std::uint32_t>(values, "duration"),
                                     .phase = field<std::uint32_t>(values, "phase"),
                                     .epoch = field<std::uint32_t>(values, "epoch"),
                                     .kind = field<std::string>(values, "kind"),
                                     .operation = field<std::string>(values, "operation"),
                                     .kernel = field<std::string>(values, "kernel")};
  for (const py::handle entry : values["metadata"])
    sample.metadata.push_back(
        {.name = field<std::string>(entry, "name"), .value = field<std::string>(entry, "value")});
  return sample;
}

}  // namespace

// The report's values that belong to no single group or sample; report_dict starts from the same
// dict. "at_offset" is present even when unset, as None, and report_from_dict relies on finding
// it.
py::dict totals(const quarn_profile::QueryReport& report) {
  py::dict out;
  out["clock_hz"] = report.clock_hz;
  out["tile_count"] = report.tile_count;
  out["sample_count"] = report.sample_count;
  out["matched_sample_count"] = report.matched_sample_count;
  out["profile_span_cycles"] = report.profile_span_cycles;
  out["profile_span_ms"] = report.profile_span_ms;
  out["at_offset"] =
      report.at_offset ? py::object(py::int_(*report.at_offset)) : py::object(py::none());
  // The key is there only if at least one bound is set. An open start is written as 0 and an open
  // end as None: a window with only an end of 500 gives from 0 to 500, and one with only a start
  // of 200 gives from 200 to None.
  if (report.window_from || report.window_to) {
    py::dict window;
    window["from"] = report.window_from.value_or(0);
    window["to"] =
        report.window_to ? py::object(py::int_(*report.window_to)) : py::object(py::none());
    out["window"] = window;
  }
  return out;
}

// One row per group, in the report's order. The keys go in as name, dimensions, figures,
// percentiles, histogram, an order the dict keeps.
py::dict group_columns(const quarn_profile::QueryReport& report) {
  using quarn_profile::GroupSummary;
  const std::vector<GroupSummary>& groups = report.groups;
  // The union over the groups, without repeats and sorted by name, so the order of the dimension
  // columns does not depend on which group comes first.
  std::set<std::string> dimension_names;
  for (const auto& group : groups) {
    for (const auto& entry : group.dimensions) dimension_names.insert(entry.first);
  }
  py::dict columns;
  columns["name"] = texts(groups, &GroupSummary::name);
  for (const std::string& name : dimension_names) columns[py::str(name)] = dimension(groups, name);
  for (const quarn_answers::GroupFigure& figure : quarn_answers::group_figures) {
    const py::str key(figure.name.data(), figure.name.size());
    // Value has to match what the figure's getter yields: uint32 is right only for narrow figures,
    // as figure_column casts without a check.
    if (!figure.is_whole()) {
      columns[key] = figure_column<double>(groups, figure.real);
    } else if (figure.narrow) {
      columns[key] = figure_column<std::uint32_t>(groups, figure.whole);
    } else {
      columns[key] = figure_column<std::uint64_t>(groups, figure.whole);
    }
  }
  // A column per asked percentile, "p99.9", and the histogram as lists of pairs.
  if (!groups.empty()) {
    // The first group stands for all: each group must hold the same percentiles in the same order,
    // since the others are read by index alone. With no groups there is nothing to name these
    // columns by, so they are left out, while name and the figures remain as empty columns.
    for (std::size_t which = 0; which < groups.front().percentiles.size(); ++which) {
      py::array_t<std::uint32_t> column(static_cast<py::ssize_t>(groups.size()));
      std::uint32_t* out = column.mutable_data();
      for (const GroupSummary& group : groups) *out++ = group.percentiles[which].cycles;
      columns[py::str(quarn_answers::percentile_column(
          groups.front().percentiles[which].thousandths))] = column;
    }
    // The first group also decides whether the column exists; another group whose histogram is
    // empty then gets an empty list in its row.
    if (!groups.front().histogram.empty()) {
      ObjectColumn histograms(groups.size());
      std::size_t index = 0;
      for (const GroupSummary& group : groups) histograms.set(index++, histogram_list(group));
      columns["histogram"] = std::move(histograms).take();
    }
  }
  return columns;
}

// One row per sample, in the report's order. Number columns keep the width of the record's field,
// and each metadata cell is a Python list of its own.
py::dict sample_columns(const quarn_profile::QueryReport& report) {
  using quarn_profile::SampleRecord;
  const std::vector<SampleRecord>& samples = report.samples;
  ObjectColumn metadata(samples.size());
  std::size_t index = 0;
  for (const auto& sample : samples) metadata.set(index++, metadata_pairs(sample.metadata));
  py::dict columns;
  columns["physical_tile"] = numbers(samples, &SampleRecord::physical_tile);
  columns["offset"] = numbers(samples, &SampleRecord::offset);
  columns["duration"] = numbers(samples, &SampleRecord::duration);
  columns["phase"] = numbers(samples, &SampleRecord::phase);
  columns["epoch"] = numbers(samples, &SampleRecord::epoch);
  columns["kind"] = texts(samples, &SampleRecord::kind);
  columns["operation"] = texts(samples, &SampleRecord::operation);
  columns["kernel"] = texts(samples, &SampleRecord::kernel);
  columns["metadata"] = std::move(metadata).take();
  return columns;
}

// The whole report as nested dicts and lists, the form that report_from_dict takes. Groups and
// samples keep their order, and both keys are present even when their lists are empty.
py::dict report_dict(const quarn_profile::QueryReport& report) {
  py::dict out = totals(report);
  py::list groups(report.groups.size());
  std::size_t index = 0;
  for (const auto& group : report.groups) groups[index++] = group_dict(group);
  py::list samples(report.samples.size());
  // The counter is shared with the groups loop and must restart at 0 for the new list.
  index = 0;
  for (const auto& sample : report.samples) samples[index++] = sample_dict(sample);
  out["groups"] = groups;
  out["samples"] = samples;
  return out;
}

// The inverse of report_dict. Keys other than "window" and a group's "percentiles" and "histogram"
// are required, and a failed read leaves by exception with no report returned.
quarn_profile::QueryReport report_from_dict(const py::dict& values) {
  quarn_profile::QueryReport report{
      .clock_hz = field<std::uint64_t>(values, "clock_hz"),
      .tile_count = field<std::uint64_t>(values, "tile_count"),
      .sample_count = field<std::uint64_t>(values, "sample_count"),
      .matched_sample_count = field<std::uint64_t>(values, "matched_sample_count"),
      .profile_span_cycles = field<std::uint64_t>(values, "profile_span_cycles"),
      .profile_span_ms = field<double>(values, "profile_span_ms"),
      .at_offset = field<std::optional<std::uint64_t>>(values, "at_offset")};
  // No key leaves both bounds unset. With one, the start is always set, so a start that was open
  // comes back as 0, while an end of None comes back as unset.
  if (values.contains("window")) {
    const py::handle window = values["window"];
    report.window_from = field<std::uint64_t>(window, "from");
    report.window_to = field<std::optional<std::uint64_t>>(window, "to");
  }
  for (const py::handle group : values["groups"]) report.groups.push_back(group_from_dict(group));
  for (const py::handle sample : values["samples"])
    report.samples.push_back(sample_from_dict(sample));
  return report;
}

}  // namespace quarn_python
