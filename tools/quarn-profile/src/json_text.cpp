/*
 * Builds JSON text by appending straight to a string, with no tree of values in between.
 * ObjectWriter keeps the commas, line breaks and indentation of one object, while the functions
 * below it choose the members of the totals and of a group. Members appear in the order of the
 * calls, and close must come last, once. A copied output iterator still appends to the same
 * string, so a value written through one copy lands where the next member continues.
 */
#include "json_text.hpp"

#include <algorithm>
#include <cmath>

#include "quarn_package/json_string.hpp"

namespace quarn_cli {
namespace {

std::string indent_of(int depth) {
  return std::string(static_cast<std::size_t>(2 * depth), ' ');
}

}  // namespace

// The shared escaping function appends to a string and not to an iterator, so the quoted text is
// built apart and then copied.
void write_json_string(JsonOut out, std::string_view text) {
  std::string quoted;
  quarn_package::append_json_string(quoted, text);
  std::copy(quoted.begin(), quoted.end(), out);
}

// The brace goes where the text now ends, without indentation, so an object can follow a key on
// the same line.
ObjectWriter::ObjectWriter(JsonOut out, int depth) : out_(out), depth_(depth) {
  *out_++ = '{';
}

void ObjectWriter::number(std::string_view name, std::uint64_t value) {
  key(name);
  fmt::format_to(out_, "{}", value);
}

void ObjectWriter::real(std::string_view name, double value) {
  key(name);
  // The engine never yields infinities or NaNs; JSON could not carry them.
  if (std::isfinite(value)) {
    fmt::format_to(out_, "{}", value);
  } else {
    fmt::format_to(out_, "null");
  }
}

void ObjectWriter::text(std::string_view name, std::string_view value) {
  key(name);
  write_json_string(out_, value);
}

void ObjectWriter::optional_number(std::string_view name, std::optional<std::uint64_t> value) {
  key(name);
  if (value) {
    fmt::format_to(out_, "{}", *value);
  } else {
    fmt::format_to(out_, "null");
  }
}

// The caller must write exactly one complete value before the next member or close, since nothing
// here checks it.
JsonOut ObjectWriter::member(std::string_view name) {
  key(name);
  return out_;
}

// The closing brace lines up with the object's own depth: at depth 1 it follows a line break and
// two spaces. In the format, the doubled brace stands for one literal brace.
void ObjectWriter::close() {
  fmt::format_to(out_, "\n{}}}", indent_of(depth_));
}

// The comma is written before each member except the first, so close never has a trailing comma to
// remove. A second member at depth 1 begins with a comma, a line break and four spaces.
void ObjectWriter::key(std::string_view name) {
  fmt::format_to(out_, "{}\n{}", first_ ? "" : ",", indent_of(depth_ + 1));
  write_json_string(out_, name);
  fmt::format_to(out_, ": ");
  first_ = false;
}

void write_json_totals(ObjectWriter& object, const quarn_profile::QueryReport& report) {
  object.number("clock_hz", report.clock_hz);
  object.number("tile_count", report.tile_count);
  object.number("sample_count", report.sample_count);
  object.number("matched_sample_count", report.matched_sample_count);
  object.number("profile_span_cycles", report.profile_span_cycles);
  object.real("profile_span_ms", report.profile_span_ms);
  object.optional_number("at_offset", report.at_offset);
}

// Figures are nested one level below the group's own depth, and the caller places any separator
// between groups.
void write_json_group(JsonOut out, int depth, const quarn_profile::GroupSummary& group) {
  ObjectWriter object(out, depth);
  object.text("name", group.name);
  // Dimensions stay on one line, as in {"phase": "3", "tile": "12"}, so they are written by hand
  // with a comma flag of their own. Without any dimension the value is {}.
  JsonOut dimensions = object.member("dimensions");
  *dimensions++ = '{';
  bool first = true;
  for (const auto& [name, value] : group.dimensions) {
    if (!first) fmt::format_to(dimensions, ", ");
    write_json_string(dimensions, name);
    fmt::format_to(dimensions, ": ");
    write_json_string(dimensions, value);
    first = false;
  }
  *dimensions++ = '}';
  object.number("sample_count", group.sample_count);
  object.number("tile_count", group.tile_count);
  object.number("phase_count", group.phase_count);
  object.number("phase_cycles", group.phase_cycles);
  object.real("phase_ms", group.phase_ms);
  object.number("work_cycles", group.work_cycles);
  object.real("average_active_tiles", group.average_active_tiles);
  object.real("mean_cycles", group.mean_cycles);
  object.number("p50_cycles", group.p50_cycles);
  object.number("p95_cycles", group.p95_cycles);
  object.number("maximum_cycles", group.maximum_cycles);
  object.number("first_offset", group.first_offset);
  object.number("last_offset", group.last_offset);
  object.close();
}

}  // namespace quarn_cli
