// JSON text for the outputs that write a query's figures: `query` and `diff`
// write a group, and the totals, through the same functions, so that a
// program that reads one output reads the other. Doubles go through {fmt}'s
// "{}", which prints the shortest text that reads back as the same double.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_profile/query.hpp"

namespace quarn_cli {

using JsonOut = std::back_insert_iterator<std::string>;

// Writes `text` as a quoted JSON string (quarn_package/json_string.hpp).
void write_json_string(JsonOut out, std::string_view text);

// Writes the members of one JSON object, one per line, with the separators in
// place. An object at `depth` (0 for the document) indents its members by
// 2 * (depth + 1) spaces.
class ObjectWriter {
 public:
  ObjectWriter(JsonOut out, int depth);

  void number(std::string_view name, std::uint64_t value);
  void real(std::string_view name, double value);
  void text(std::string_view name, std::string_view value);
  void optional_number(std::string_view name, std::optional<std::uint64_t> value);
  // Starts a member whose value the caller writes through the returned iterator.
  JsonOut member(std::string_view name);
  void close();

  int depth() const { return depth_; }

 private:
  void key(std::string_view name);

  JsonOut out_;
  int depth_;
  bool first_ = true;
};

// Writes a list whose items start on lines of their own, at `depth`; an empty
// list is "[]".
template <typename Items, typename Write>
void write_json_list(JsonOut out, int depth, const Items& items, Write write) {
  if (items.empty()) {
    fmt::format_to(out, "[]");
    return;
  }
  const std::string item_indent(static_cast<std::size_t>(2 * (depth + 1)), ' ');
  *out++ = '[';
  bool first = true;
  for (const auto& item : items) {
    fmt::format_to(out, "{}\n{}", first ? "" : ",", item_indent);
    write(out, item);
    first = false;
  }
  fmt::format_to(out, "\n{}]", std::string(static_cast<std::size_t>(2 * depth), ' '));
}

// Writes the answer's totals as members of `object`: clock_hz, tile_count,
// sample_count, matched_sample_count, profile_span_cycles, profile_span_ms
// and at_offset.
void write_json_totals(ObjectWriter& object, const quarn_profile::QueryReport& report);

// Writes one group as an object at `depth`.
void write_json_group(JsonOut out, int depth, const quarn_profile::GroupSummary& group);

}  // namespace quarn_cli
