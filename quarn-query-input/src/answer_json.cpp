/*
 * Writes the parts of a query's JSON answer through the caller's JsonWriter: the totals, a group
 * with its dimensions and figures, and a single sample. The functions that write members add keys
 * to an object that the caller has begun and must end, so several of them can fill one object.
 * write_dimensions instead begins and ends an object of its own, which is why write_group_members
 * writes a key just before calling it. Keys come out in the order of the calls.
 */
#include "quarn_cli/answer_json.hpp"

namespace quarn_cli {

void write_totals_members(quarn_package::JsonWriter& json,
                          const quarn_profile::QueryReport& report) {
  json.key("clock_hz").number(report.clock_hz);
  json.key("tile_count").number(report.tile_count);
  json.key("sample_count").number(report.sample_count);
  json.key("matched_sample_count").number(report.matched_sample_count);
  json.key("profile_span_cycles").number(report.profile_span_cycles);
  json.key("profile_span_ms").real(report.profile_span_ms);
  // The key is written even when there is no offset, with null as its value, so a reader can tell
  // a missing offset from an offset of 0.
  json.key("at_offset");
  if (report.at_offset) {
    json.number(*report.at_offset);
  } else {
    json.null();
  }
}

void write_dimensions(quarn_package::JsonWriter& json, const quarn_profile::GroupSummary& group,
                      quarn_package::JsonLayout layout) {
  json.begin_object(layout);
  // Values are written as strings even where they look like numbers; a group without dimensions
  // gives an empty object.
  for (const auto& [name, value] : group.dimensions) json.key(name).string(value);
  json.end_object();
}

void write_figure_members(quarn_package::JsonWriter& json,
                          const quarn_profile::GroupSummary& group) {
  json.key("sample_count").number(group.sample_count);
  json.key("tile_count").number(group.tile_count);
  json.key("phase_count").number(group.phase_count);
  json.key("phase_cycles").number(group.phase_cycles);
  json.key("phase_ms").real(group.phase_ms);
  json.key("work_cycles").number(group.work_cycles);
  json.key("average_active_tiles").real(group.average_active_tiles);
  json.key("mean_cycles").real(group.mean_cycles);
  json.key("p50_cycles").number(group.p50_cycles);
  json.key("p95_cycles").number(group.p95_cycles);
  json.key("maximum_cycles").number(group.maximum_cycles);
  json.key("first_offset").number(group.first_offset);
  json.key("last_offset").number(group.last_offset);
}

void write_group_members(quarn_package::JsonWriter& json, const quarn_profile::GroupSummary& group,
                         quarn_package::JsonLayout dimensions_layout) {
  json.key("name").string(group.name);
  json.key("dimensions");
  write_dimensions(json, group, dimensions_layout);
  write_figure_members(json, group);
}

void write_sample_members(quarn_package::JsonWriter& json,
                          const quarn_profile::SampleRecord& sample) {
  json.key("offset").number(sample.offset);
  json.key("duration").number(sample.duration);
  json.key("phase").number(sample.phase);
  json.key("epoch").number(sample.epoch);
  json.key("kind").string(sample.kind);
  json.key("operation").string(sample.operation);
  json.key("kernel").string(sample.kernel);
}

}  // namespace quarn_cli
