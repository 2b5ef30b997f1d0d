// JSON output of a query's whole answer.
#include <fmt/format.h>

#include "formats.hpp"
#include "json_text.hpp"

namespace quarn_cli {
namespace {

void write_sample(JsonOut out, const quarn_profile::SampleRecord& sample) {
  ObjectWriter object(out, 2);
  object.number("physical_tile", sample.physical_tile);
  object.number("offset", sample.offset);
  object.number("duration", sample.duration);
  object.number("phase", sample.phase);
  object.number("epoch", sample.epoch);
  object.text("kind", sample.kind);
  object.text("operation", sample.operation);
  object.text("kernel", sample.kernel);
  JsonOut metadata = object.member("metadata");
  *metadata++ = '[';
  bool first = true;
  for (const auto& entry : sample.metadata) {
    fmt::format_to(metadata, "{}{{\"name\": ", first ? "" : ", ");
    write_json_string(metadata, entry.name);
    fmt::format_to(metadata, ", \"value\": ");
    write_json_string(metadata, entry.value);
    *metadata++ = '}';
    first = false;
  }
  *metadata++ = ']';
  object.close();
}

}  // namespace

std::string format_json(const quarn_profile::QueryReport& report) {
  std::string text;
  JsonOut out(text);
  ObjectWriter object(out, 0);
  write_json_totals(object, report);
  write_json_list(object.member("groups"), 1, report.groups,
                  [](JsonOut item, const quarn_profile::GroupSummary& group) {
                    write_json_group(item, 2, group);
                  });
  write_json_list(object.member("samples"), 1, report.samples, write_sample);
  object.close();
  text.push_back('\n');
  return text;
}

}  // namespace quarn_cli
