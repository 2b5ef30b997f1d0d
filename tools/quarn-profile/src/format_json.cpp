// JSON output. Doubles go through {fmt}'s "{}", which prints the shortest text
// that reads back as the same double, so readers get bit-identical values.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "formats.hpp"

namespace quarn_cli {
namespace {

using Out = std::back_insert_iterator<std::string>;

void write_string(Out out, std::string_view text) {
  *out++ = '"';
  for (const char letter : text) {
    switch (letter) {
      case '"':
        fmt::format_to(out, "\\\"");
        break;
      case '\\':
        fmt::format_to(out, "\\\\");
        break;
      case '\n':
        fmt::format_to(out, "\\n");
        break;
      case '\r':
        fmt::format_to(out, "\\r");
        break;
      case '\t':
        fmt::format_to(out, "\\t");
        break;
      case '\b':
        fmt::format_to(out, "\\b");
        break;
      case '\f':
        fmt::format_to(out, "\\f");
        break;
      default:
        if (static_cast<unsigned char>(letter) < 0x20) {
          fmt::format_to(out, "\\u{:04x}", static_cast<unsigned>(letter));
        } else {
          // Bytes from 0x80 up pass through: profile texts are valid UTF-8.
          *out++ = letter;
        }
    }
  }
  *out++ = '"';
}

// Writes the members of one JSON object, one per line at `indent`, with the
// separators in place.
class ObjectWriter {
 public:
  ObjectWriter(Out out, std::string_view indent) : out_(out), indent_(indent) { *out_++ = '{'; }

  void number(std::string_view name, std::uint64_t value) {
    key(name);
    fmt::format_to(out_, "{}", value);
  }

  void real(std::string_view name, double value) {
    key(name);
    // The engine never yields infinities or NaNs; JSON could not carry them.
    if (std::isfinite(value)) {
      fmt::format_to(out_, "{}", value);
    } else {
      fmt::format_to(out_, "null");
    }
  }

  void text(std::string_view name, std::string_view value) {
    key(name);
    write_string(out_, value);
  }

  void optional_number(std::string_view name, std::optional<std::uint64_t> value) {
    key(name);
    if (value) {
      fmt::format_to(out_, "{}", *value);
    } else {
      fmt::format_to(out_, "null");
    }
  }

  // Starts a member whose value the caller writes through the returned iterator.
  Out member(std::string_view name) {
    key(name);
    return out_;
  }

  void close(std::string_view outer_indent) { fmt::format_to(out_, "\n{}}}", outer_indent); }

 private:
  void key(std::string_view name) {
    fmt::format_to(out_, "{}\n{}", first_ ? "" : ",", indent_);
    write_string(out_, name);
    fmt::format_to(out_, ": ");
    first_ = false;
  }

  Out out_;
  std::string_view indent_;
  bool first_ = true;
};

void write_group(Out out, const quarn_profile::GroupSummary& group) {
  ObjectWriter object(out, "      ");
  object.text("name", group.name);
  Out dimensions = object.member("dimensions");
  *dimensions++ = '{';
  bool first = true;
  for (const auto& [name, value] : group.dimensions) {
    if (!first) fmt::format_to(dimensions, ", ");
    write_string(dimensions, name);
    fmt::format_to(dimensions, ": ");
    write_string(dimensions, value);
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
  object.close("    ");
}

void write_sample(Out out, const quarn_profile::SampleRecord& sample) {
  ObjectWriter object(out, "      ");
  object.number("physical_tile", sample.physical_tile);
  object.number("offset", sample.offset);
  object.number("duration", sample.duration);
  object.number("phase", sample.phase);
  object.number("epoch", sample.epoch);
  object.text("kind", sample.kind);
  object.text("operation", sample.operation);
  object.text("kernel", sample.kernel);
  Out metadata = object.member("metadata");
  *metadata++ = '[';
  bool first = true;
  for (const auto& entry : sample.metadata) {
    fmt::format_to(metadata, "{}{{\"name\": ", first ? "" : ", ");
    write_string(metadata, entry.name);
    fmt::format_to(metadata, ", \"value\": ");
    write_string(metadata, entry.value);
    *metadata++ = '}';
    first = false;
  }
  *metadata++ = ']';
  object.close("    ");
}

template <typename Items, typename Write>
void write_list(Out out, const Items& items, Write write) {
  if (items.empty()) {
    fmt::format_to(out, "[]");
    return;
  }
  *out++ = '[';
  bool first = true;
  for (const auto& item : items) {
    fmt::format_to(out, "{}\n    ", first ? "" : ",");
    write(out, item);
    first = false;
  }
  fmt::format_to(out, "\n  ]");
}

}  // namespace

std::string format_json(const quarn_profile::QueryReport& report) {
  std::string text;
  Out out(text);
  ObjectWriter object(out, "  ");
  object.number("clock_hz", report.clock_hz);
  object.number("tile_count", report.tile_count);
  object.number("sample_count", report.sample_count);
  object.number("matched_sample_count", report.matched_sample_count);
  object.number("profile_span_cycles", report.profile_span_cycles);
  object.real("profile_span_ms", report.profile_span_ms);
  object.optional_number("at_offset", report.at_offset);
  write_list(object.member("groups"), report.groups, write_group);
  write_list(object.member("samples"), report.samples, write_sample);
  object.close("");
  text.push_back('\n');
  return text;
}

}  // namespace quarn_cli
