// write_profile: the records as JSON, keys in declaration order, one sample
// per line.
#include <memory>
#include <stdexcept>
#include <string>

#include "error_place.hpp"
#include "quarn_package/json_writer.hpp"
#include "quarn_package/profile_json.hpp"
#include "utf8.hpp"

namespace quarn_package {
namespace {

// Tests for plain ASCII first, so the search for an invalid sequence runs only on text that has
// other bytes. The exception message starts with the place, which leads the caller to the
// offending record.
void require_utf8(std::string_view text, const detail::Place& place) {
  if (detail::is_ascii(text) || detail::first_invalid_utf8(text) == std::string_view::npos) return;
  throw std::invalid_argument(detail::render_place(place) + ": the text is not valid UTF-8");
}

// Checks every text of a tile before any of it is written, so a tile that
// cannot be stored leaves no partial output behind.
void check_texts(const TileProfile& tile, std::size_t t) {
  // The index t only serves the place in an error message; the tile itself is passed in.
  const detail::Place top;
  const detail::Place tiles = top.member("tiles");
  const std::vector<CycleSample>& samples = tile.samples;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const ProfileStep& step = samples[s].step;
    // Such a sample has nothing left to check, so no places are built for it. One metadata entry
    // is enough to take the longer path, even if all its text is ASCII.
    if (detail::is_ascii(step.operation) && detail::is_ascii(step.kernel) && step.metadata.empty())
      continue;
    const detail::Place tile_place = tiles.element(t);
    const detail::Place sample_list = tile_place.member("samples");
    const detail::Place sample = sample_list.element(s);
    const detail::Place step_place = sample.member("step");
    require_utf8(step.operation, step_place.member("operation"));
    require_utf8(step.kernel, step_place.member("kernel"));
    const detail::Place metadata = step_place.member("metadata");
    for (std::size_t m = 0; m < step.metadata.size(); ++m) {
      const detail::Place entry = metadata.element(m);
      require_utf8(step.metadata[m].name, entry.member("name"));
      require_utf8(step.metadata[m].value, entry.member("value"));
    }
  }
}

// Writes all seven keys, even for empty texts or an empty metadata list, though the reader insists
// only on phase and kind.
void write_step(JsonWriter& json, const ProfileStep& step) {
  json.begin_object();
  json.key("local_index").number(step.local_index);
  json.key("phase").number(step.phase);
  json.key("epoch").number(step.epoch);
  json.key("operation").string(step.operation);
  // Any kind other than Compute is written as "exchange"; a new enumerator would need its own word
  // here and in the reader's kind_at.
  json.key("kind").string(step.kind == ProfileStepKind::Compute ? std::string_view("compute")
                                                                : std::string_view("exchange"));
  json.key("kernel").string(step.kernel);
  json.key("metadata").begin_array();
  for (const ProfileMetadata& entry : step.metadata) {
    json.begin_object();
    json.key("name").string(entry.name);
    json.key("value").string(entry.value);
    json.end_object();
  }
  json.end_array();
  json.end_object();
}

// Tiles and samples each start a line: diffs and tools like grep then see
// one sample per line, at the cost of a byte per sample. A list that holds
// anything closes on a line of its own.
void write_tile(JsonWriter& json, const TileProfile& tile) {
  json.begin_object();
  json.key("physical_tile").number(tile.physical_tile);
  json.key("samples").begin_array();
  for (const CycleSample& sample : tile.samples) {
    json.line_break().begin_object();
    // The key is left without a value until write_step supplies the object, so nothing may be
    // written between the two calls.
    json.key("step");
    write_step(json, sample.step);
    json.key("start_cycle").number(sample.start_cycle);
    json.key("end_cycle").number(sample.end_cycle);
    json.end_object();
  }
  if (!tile.samples.empty()) json.line_break();
  json.end_array();
  json.end_object();
}

}  // namespace

struct JsonProfileWriter::State {
  JsonWriter json;
  // Tiles written so far, and so also the index of the next one: while the third tile is checked
  // this is 2.
  std::uint64_t tiles = 0;
  bool finished = false;
  explicit State(std::ostream& out) : json(out) {}
};

// Writes the start of the profile at once and leaves the root object and the tiles array open for
// add; finish closes both.
JsonProfileWriter::JsonProfileWriter(std::ostream& out, std::uint64_t clock_hz)
    : state_(std::make_unique<State>(out)) {
  JsonWriter& json = state_->json;
  json.begin_object();
  json.key("clock_hz").number(clock_hz);
  json.key("tiles").begin_array();
}

// Defined here, where State is complete, because unique_ptr must be able to delete it. It does not
// call finish, so callers have to.
JsonProfileWriter::~JsonProfileWriter() = default;

void JsonProfileWriter::add(const TileProfile& tile) {
  if (state_->finished) throw std::logic_error("JsonProfileWriter: add after finish");
  // Must come before the line break and the count: if it throws, this call has written nothing and
  // the next tile takes the same index.
  check_texts(tile, state_->tiles);
  write_tile(state_->json.line_break(), tile);
  ++state_->tiles;
}

void JsonProfileWriter::finish() {
  // Makes a repeated call harmless; the closing brackets are written once.
  if (state_->finished) return;
  JsonWriter& json = state_->json;
  if (state_->tiles != 0) json.line_break();
  json.end_array();
  json.end_object();
  json.finish();
  state_->finished = true;
}

void write_profile(std::ostream& out, const ProfileReport& report) {
  // Runs over all tiles before the writer exists, since its constructor already produces output. A
  // bad text in the last tile thus leaves the stream untouched.
  for (std::size_t t = 0; t < report.tiles.size(); ++t) check_texts(report.tiles[t], t);
  JsonProfileWriter writer(out, report.clock_hz);
  for (const TileProfile& tile : report.tiles) {
    // Bypasses add, which would check every text a second time, so the count must be kept by hand:
    // finish reads it to decide on the closing line break.
    write_tile(writer.state_->json.line_break(), tile);
    ++writer.state_->tiles;
  }
  writer.finish();
}

}  // namespace quarn_package
