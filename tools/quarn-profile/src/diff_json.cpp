// JSON output of a comparison, built from the same pieces as the query's.
#include <optional>
#include <sstream>

#include "diff_formats.hpp"
#include "formats.hpp"
#include "quarn_answers/answer_json.hpp"
#include "quarn_package/json_writer.hpp"

namespace quarn_cli {
namespace {

using quarn_package::JsonWriter;

// Writes the value for a key that the caller has already written. A missing side becomes null and
// is not skipped, so every group object has both "base" and "new".
void write_side(JsonWriter& json, const std::optional<quarn_profile::GroupSummary>& group) {
  if (group) {
    write_json_group(json, *group);
  } else {
    json.null();
  }
}

}  // namespace

std::string format_diff_json(const quarn_compare::Comparison& comparison) {
  std::ostringstream text;
  JsonWriter json(text, quarn_package::JsonLayout::Indented);
  json.begin_object();
  // The object is opened and closed here and write_totals_members adds only the members between,
  // so each begin_object needs its end_object after the call.
  quarn_answers::write_totals_members(json.key("base").begin_object(), comparison.base);
  json.end_object();
  quarn_answers::write_totals_members(json.key("new").begin_object(), comparison.fresh);
  json.end_object();
  json.key("groups").begin_array();
  for (const quarn_compare::GroupComparison& group : comparison.groups) {
    json.begin_object();
    json.key("name").string(group.name);
    json.key("status").string(quarn_compare::status_name(group.status));
    write_side(json.key("base"), group.base);
    write_side(json.key("new"), group.fresh);
    json.end_object();
  }
  json.end_array();
  // finish must come before the text is taken from the stream on the next line.
  json.end_object().finish();
  return std::move(text).str();
}

}  // namespace quarn_cli
