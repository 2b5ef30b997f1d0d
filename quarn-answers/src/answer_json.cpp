/*
 * Turns a report's totals, group rows and listed samples into JSON by appending to a writer the
 * caller owns. Most functions here add key and value pairs to an object the caller has opened and
 * must close; write_dimensions instead writes one bare object, so a key has to come first. A
 * group's fixed figures come from the group_figures table, in table order, followed by the
 * percentiles and histogram when the row has them.
 */
#include "quarn_answers/answer_json.hpp"

#include "quarn_answers/group_figures.hpp"

namespace quarn_answers {

std::string percent_text(std::uint32_t thousandths) {
  std::string text = std::to_string(thousandths / 1000);
  if (const std::uint32_t fraction = thousandths % 1000; fraction != 0) {
    std::string decimals = std::to_string(fraction);
    // Padding to three digits keeps the zeros after the point: 99050 leaves 50, which becomes
    // "050", is trimmed to "05" and gives "99.05", not "99.5". The trimming loop ends because the
    // fraction is not zero.
    decimals.insert(0, 3 - decimals.size(), '0');
    while (decimals.back() == '0') decimals.pop_back();
    text += "." + decimals;
  }
  return text;
}

void write_totals_members(quarn_package::JsonWriter& json,
                          const quarn_profile::QueryReport& report) {
  json.key("clock_hz").number(report.clock_hz);
  json.key("tile_count").number(report.tile_count);
  json.key("sample_count").number(report.sample_count);
  json.key("matched_sample_count").number(report.matched_sample_count);
  json.key("profile_span_cycles").number(report.profile_span_cycles);
  json.key("profile_span_ms").real(report.profile_span_ms);
  json.key("at_offset");
  // Tests presence, not value, so an instant at offset 0 is written as 0 and not as null.
  if (report.at_offset) {
    json.number(*report.at_offset);
  } else {
    json.null();
  }
  // Only with a window, so that an answer without one keeps its bytes.
  if (report.window_from || report.window_to) {
    json.key("window").begin_object(quarn_package::JsonLayout::Spaced);
    // With only an upper bound, the window is written as starting from 0; a missing upper bound is
    // null.
    json.key("from").number(report.window_from.value_or(0));
    json.key("to");
    if (report.window_to) {
      json.number(*report.window_to);
    } else {
      json.null();
    }
    json.end_object();
  }
}

void write_dimensions(quarn_package::JsonWriter& json, const quarn_profile::GroupSummary& group,
                      quarn_package::JsonLayout layout) {
  json.begin_object(layout);
  for (const auto& [name, value] : group.dimensions) json.key(name).string(value);
  json.end_object();
}

void write_figure_members(quarn_package::JsonWriter& json,
                          const quarn_profile::GroupSummary& group) {
  for (const GroupFigure& figure : group_figures) {
    json.key(figure.name);
    // Exactly one of the two readers is set for a figure, so this test also prevents a call
    // through a null pointer.
    if (figure.is_whole()) {
      json.number(figure.whole(group));
    } else {
      json.real(figure.real(group));
    }
  }
  // The asked ones only, so that an answer that asks none keeps its bytes.
  if (!group.percentiles.empty()) {
    json.key("percentiles").begin_array(quarn_package::JsonLayout::Spaced);
    for (const quarn_profile::PercentileCycles& entry : group.percentiles) {
      json.begin_object(quarn_package::JsonLayout::Spaced);
      // Dividing by 1000.0 keeps the fraction: 99900 gives 99.9, where integer division would give
      // 99.
      json.key("percent").real(entry.thousandths / 1000.0);
      json.key("cycles").number(entry.cycles);
      json.end_object();
    }
    json.end_array();
  }
  if (!group.histogram.empty()) {
    json.key("histogram").begin_array(quarn_package::JsonLayout::Spaced);
    for (const quarn_profile::HistogramBucket& bucket : group.histogram) {
      json.begin_array(quarn_package::JsonLayout::Spaced);
      // A bucket is a bare pair, so readers rely on the order: lower bound, then count.
      json.number(bucket.lower).number(bucket.count);
      json.end_array();
    }
    json.end_array();
  }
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

}  // namespace quarn_answers
