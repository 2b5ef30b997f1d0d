// JSON output of a query's whole answer.
#include <sstream>

#include "formats.hpp"
#include "quarn_answers/answer_json.hpp"
#include "quarn_package/json_writer.hpp"

namespace quarn_cli {
namespace {

using quarn_package::JsonLayout;
using quarn_package::JsonWriter;

// The tile number is written here and the other plain members come from the shared answer writer.
// Metadata is an array of name and value objects, not one object keyed by name, so repeated names
// and the order of entries survive.
void write_sample(JsonWriter& json, const quarn_profile::SampleRecord& sample) {
  json.begin_object();
  json.key("physical_tile").number(sample.physical_tile);
  quarn_answers::write_sample_members(json, sample);
  json.key("metadata").begin_array(JsonLayout::Spaced);
  for (const auto& entry : sample.metadata) {
    json.begin_object().key("name").string(entry.name).key("value").string(entry.value);
    json.end_object();
  }
  json.end_array();
  json.end_object();
}

}  // namespace

void write_json_group(JsonWriter& json, const quarn_profile::GroupSummary& group) {
  json.begin_object();
  quarn_answers::write_group_members(json, group, JsonLayout::Spaced);
  json.end_object();
}

// Groups and samples are written as arrays even when empty, so a reader finds both keys in every
// report.
std::string format_json(const quarn_profile::QueryReport& report) {
  std::ostringstream text;
  JsonWriter json(text, JsonLayout::Indented);
  json.begin_object();
  quarn_answers::write_totals_members(json, report);
  json.key("groups").begin_array();
  for (const quarn_profile::GroupSummary& group : report.groups) write_json_group(json, group);
  json.end_array();
  json.key("samples").begin_array();
  for (const quarn_profile::SampleRecord& sample : report.samples) write_sample(json, sample);
  json.end_array();
  json.end_object().finish();
  // The text is taken after the writer has finished. Moving the stream lets str() give up its
  // buffer instead of copying it, which matters for a long sample list.
  return std::move(text).str();
}

}  // namespace quarn_cli
