// JSON output of a comparison, built from the same pieces as the query's.
#include <fmt/format.h>

#include <optional>

#include "diff_formats.hpp"
#include "json_text.hpp"

namespace quarn_cli {
namespace {

void write_totals(JsonOut out, const quarn_profile::QueryReport& report) {
  ObjectWriter object(out, 1);
  write_json_totals(object, report);
  object.close();
}

void write_side(ObjectWriter& row, std::string_view name,
                const std::optional<quarn_profile::GroupSummary>& group) {
  JsonOut out = row.member(name);
  if (group) {
    write_json_group(out, row.depth() + 1, *group);
  } else {
    fmt::format_to(out, "null");
  }
}

void write_row(JsonOut out, const quarn_compare::GroupComparison& group) {
  ObjectWriter row(out, 2);
  row.text("name", group.name);
  row.text("status", quarn_compare::status_name(group.status));
  write_side(row, "base", group.base);
  write_side(row, "new", group.fresh);
  row.close();
}

}  // namespace

std::string format_diff_json(const quarn_compare::Comparison& comparison) {
  std::string text;
  JsonOut out(text);
  ObjectWriter object(out, 0);
  write_totals(object.member("base"), comparison.base);
  write_totals(object.member("new"), comparison.fresh);
  write_json_list(object.member("groups"), 1, comparison.groups, write_row);
  object.close();
  text.push_back('\n');
  return text;
}

}  // namespace quarn_cli
