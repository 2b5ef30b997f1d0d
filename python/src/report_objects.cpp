#include "report_objects.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace quarn_python {
namespace {

// A column of one numeric field, with the field's own type.
template <typename Row, typename Value>
py::array_t<Value> numbers(const std::vector<Row>& rows, Value Row::*field) {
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
    Py_XDECREF(slots_[index]);
    slots_[index] = value.release().ptr();
  }
  py::array take() && { return std::move(array_); }

 private:
  py::array array_;
  PyObject** slots_;
};

// A column of texts; rows that repeat a text share one str object, as kinds and names repeat.
template <typename Row>
py::array texts(const std::vector<Row>& rows, std::string Row::*field) {
  ObjectColumn column(rows.size());
  std::unordered_map<std::string_view, py::object> made;
  std::size_t index = 0;
  for (const Row& row : rows) {
    const std::string& text = row.*field;
    auto [found, added] = made.try_emplace(text);
    if (added) found->second = py::str(text);
    column.set(index++, found->second);
  }
  return std::move(column).take();
}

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

py::list metadata_pairs(const std::vector<quarn_profile::MetadataEntry>& metadata) {
  py::list pairs(metadata.size());
  std::size_t index = 0;
  for (const auto& entry : metadata)
    pairs[index++] = py::make_tuple(py::str(entry.name), py::str(entry.value));
  return pairs;
}

py::dict group_dict(const quarn_profile::GroupSummary& group) {
  py::dict dimensions;
  for (const auto& [name, value] : group.dimensions) dimensions[py::str(name)] = py::str(value);
  py::dict row;
  row["name"] = py::str(group.name);
  row["dimensions"] = dimensions;
  row["sample_count"] = group.sample_count;
  row["tile_count"] = group.tile_count;
  row["phase_count"] = group.phase_count;
  row["phase_cycles"] = group.phase_cycles;
  row["phase_ms"] = group.phase_ms;
  row["work_cycles"] = group.work_cycles;
  row["average_active_tiles"] = group.average_active_tiles;
  row["mean_cycles"] = group.mean_cycles;
  row["p50_cycles"] = group.p50_cycles;
  row["p95_cycles"] = group.p95_cycles;
  row["maximum_cycles"] = group.maximum_cycles;
  row["first_offset"] = group.first_offset;
  row["last_offset"] = group.last_offset;
  return row;
}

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

template <typename Value>
Value field(const py::handle& values, const char* name) {
  return values[name].cast<Value>();
}

quarn_profile::GroupSummary group_from_dict(const py::handle& values) {
  quarn_profile::GroupSummary group{.name = field<std::string>(values, "name")};
  for (const auto& [name, value] : values["dimensions"].cast<py::dict>())
    group.dimensions.emplace(name.cast<std::string>(), value.cast<std::string>());
  group.sample_count = field<std::uint64_t>(values, "sample_count");
  group.tile_count = field<std::uint64_t>(values, "tile_count");
  group.phase_count = field<std::uint64_t>(values, "phase_count");
  group.phase_cycles = field<std::uint64_t>(values, "phase_cycles");
  group.phase_ms = field<double>(values, "phase_ms");
  group.work_cycles = field<std::uint64_t>(values, "work_cycles");
  group.average_active_tiles = field<double>(values, "average_active_tiles");
  group.mean_cycles = field<double>(values, "mean_cycles");
  group.p50_cycles = field<std::uint32_t>(values, "p50_cycles");
  group.p95_cycles = field<std::uint32_t>(values, "p95_cycles");
  group.maximum_cycles = field<std::uint32_t>(values, "maximum_cycles");
  group.first_offset = field<std::uint64_t>(values, "first_offset");
  group.last_offset = field<std::uint64_t>(values, "last_offset");
  return group;
}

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
  return out;
}

py::dict group_columns(const quarn_profile::QueryReport& report) {
  using quarn_profile::GroupSummary;
  const std::vector<GroupSummary>& groups = report.groups;
  std::set<std::string> dimension_names;
  for (const auto& group : groups) {
    for (const auto& entry : group.dimensions) dimension_names.insert(entry.first);
  }
  py::dict columns;
  columns["name"] = texts(groups, &GroupSummary::name);
  for (const std::string& name : dimension_names) columns[py::str(name)] = dimension(groups, name);
  columns["sample_count"] = numbers(groups, &GroupSummary::sample_count);
  columns["tile_count"] = numbers(groups, &GroupSummary::tile_count);
  columns["phase_count"] = numbers(groups, &GroupSummary::phase_count);
  columns["phase_cycles"] = numbers(groups, &GroupSummary::phase_cycles);
  columns["phase_ms"] = numbers(groups, &GroupSummary::phase_ms);
  columns["work_cycles"] = numbers(groups, &GroupSummary::work_cycles);
  columns["average_active_tiles"] = numbers(groups, &GroupSummary::average_active_tiles);
  columns["mean_cycles"] = numbers(groups, &GroupSummary::mean_cycles);
  columns["p50_cycles"] = numbers(groups, &GroupSummary::p50_cycles);
  columns["p95_cycles"] = numbers(groups, &GroupSummary::p95_cycles);
  columns["maximum_cycles"] = numbers(groups, &GroupSummary::maximum_cycles);
  columns["first_offset"] = numbers(groups, &GroupSummary::first_offset);
  columns["last_offset"] = numbers(groups, &GroupSummary::last_offset);
  return columns;
}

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

py::dict report_dict(const quarn_profile::QueryReport& report) {
  py::dict out = totals(report);
  py::list groups(report.groups.size());
  std::size_t index = 0;
  for (const auto& group : report.groups) groups[index++] = group_dict(group);
  py::list samples(report.samples.size());
  index = 0;
  for (const auto& sample : report.samples) samples[index++] = sample_dict(sample);
  out["groups"] = groups;
  out["samples"] = samples;
  return out;
}

quarn_profile::QueryReport report_from_dict(const py::dict& values) {
  quarn_profile::QueryReport report{
      .clock_hz = field<std::uint64_t>(values, "clock_hz"),
      .tile_count = field<std::uint64_t>(values, "tile_count"),
      .sample_count = field<std::uint64_t>(values, "sample_count"),
      .matched_sample_count = field<std::uint64_t>(values, "matched_sample_count"),
      .profile_span_cycles = field<std::uint64_t>(values, "profile_span_cycles"),
      .profile_span_ms = field<double>(values, "profile_span_ms"),
      .at_offset = field<std::optional<std::uint64_t>>(values, "at_offset")};
  for (const py::handle group : values["groups"]) report.groups.push_back(group_from_dict(group));
  for (const py::handle sample : values["samples"])
    report.samples.push_back(sample_from_dict(sample));
  return report;
}

}  // namespace quarn_python
