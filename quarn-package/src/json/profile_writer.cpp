// write_profile and JsonProfileWriter: a profile as JSON, keys in
// declaration order, one sample per line, from records or from columns
// through the same code.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "error_place.hpp"
#include "quarn_package/json_writer.hpp"
#include "quarn_package/profile_json.hpp"
#include "utf8.hpp"

namespace quarn_package {
namespace {

void require_utf8(std::string_view text, const detail::Place& place) {
  if (detail::is_ascii(text) || detail::first_invalid_utf8(text) == std::string_view::npos) return;
  throw std::invalid_argument(detail::render_place(place) + ": the text is not valid UTF-8");
}

// A sample read from its record or from its row of columns, the same way, so that the two feeds
// of the writer check and write through the same code and give the same bytes.
class RecordSample {
 public:
  explicit RecordSample(const CycleSample& sample) noexcept : sample_(sample) {}
  std::uint32_t start_cycle() const noexcept { return sample_.start_cycle; }
  std::uint32_t end_cycle() const noexcept { return sample_.end_cycle; }
  std::uint32_t local_index() const noexcept { return sample_.step.local_index; }
  std::uint32_t phase() const noexcept { return sample_.step.phase; }
  std::uint32_t epoch() const noexcept { return sample_.step.epoch; }
  ProfileStepKind kind() const noexcept { return sample_.step.kind; }
  std::string_view operation() const noexcept { return sample_.step.operation; }
  std::string_view kernel() const noexcept { return sample_.step.kernel; }
  std::size_t metadata_size() const noexcept { return sample_.step.metadata.size(); }
  std::string_view name(std::size_t entry) const noexcept {
    return sample_.step.metadata[entry].name;
  }
  std::string_view value(std::size_t entry) const noexcept {
    return sample_.step.metadata[entry].value;
  }

 private:
  const CycleSample& sample_;
};

class ColumnSample {
 public:
  ColumnSample(const ProfileColumns& columns, const TileColumns& tile, std::size_t row) noexcept
      : columns_(columns), row_(tile.row(row)), metadata_(columns.metadata(row_.metadata)) {}
  std::uint32_t start_cycle() const noexcept { return row_.start_cycle; }
  std::uint32_t end_cycle() const noexcept { return row_.end_cycle; }
  std::uint32_t local_index() const noexcept { return row_.local_index; }
  std::uint32_t phase() const noexcept { return row_.phase; }
  std::uint32_t epoch() const noexcept { return row_.epoch; }
  ProfileStepKind kind() const noexcept { return row_.kind; }
  std::string_view operation() const noexcept { return columns_.text(row_.operation); }
  std::string_view kernel() const noexcept { return columns_.text(row_.kernel); }
  std::size_t metadata_size() const noexcept { return metadata_.size(); }
  std::string_view name(std::size_t entry) const noexcept {
    return columns_.text(metadata_[entry].name);
  }
  std::string_view value(std::size_t entry) const noexcept {
    return columns_.text(metadata_[entry].value);
  }

 private:
  const ProfileColumns& columns_;
  SampleRow row_;
  std::span<const MetadataTexts> metadata_;
};

// Refuses sample `s` of tile `t` when one of its texts is not valid UTF-8,
// naming the first such text.
template <class Sample>
void check_sample(const Sample& sample, std::size_t t, std::size_t s) {
  const detail::Place top;
  const detail::Place tiles = top.member("tiles");
  const detail::Place tile_place = tiles.element(t);
  const detail::Place sample_list = tile_place.member("samples");
  const detail::Place sample_place = sample_list.element(s);
  const detail::Place step_place = sample_place.member("step");
  require_utf8(sample.operation(), step_place.member("operation"));
  require_utf8(sample.kernel(), step_place.member("kernel"));
  const detail::Place metadata = step_place.member("metadata");
  for (std::size_t m = 0; m < sample.metadata_size(); ++m) {
    const detail::Place entry = metadata.element(m);
    require_utf8(sample.name(m), entry.member("name"));
    require_utf8(sample.value(m), entry.member("value"));
  }
}

// Checks every text of a tile before any of it is written, so a tile that
// cannot be stored leaves no partial output behind.
void check_texts(const TileProfile& tile, std::size_t t) {
  const std::vector<CycleSample>& samples = tile.samples;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const ProfileStep& step = samples[s].step;
    if (detail::is_ascii(step.operation) && detail::is_ascii(step.kernel) && step.metadata.empty())
      continue;
    check_sample(RecordSample(samples[s]), t, s);
  }
}

// The texts and metadata lists of a batch of columns that are not valid
// UTF-8, each judged once, for checking its tiles sample by sample.
class InvalidTexts {
 public:
  explicit InvalidTexts(const ProfileColumns& columns) {
    for (std::uint32_t number = 0; number < columns.text_count(); ++number) {
      const std::string_view text = columns.text(number);
      if (detail::is_ascii(text) || detail::first_invalid_utf8(text) == std::string_view::npos)
        continue;
      if (texts_.empty()) texts_.resize(columns.text_count());
      texts_[number] = true;
    }
    if (texts_.empty()) return;
    lists_.resize(columns.metadata_count());
    for (std::uint32_t number = 0; number < columns.metadata_count(); ++number) {
      for (const MetadataTexts& entry : columns.metadata(number))
        lists_[number] = lists_[number] || texts_[entry.name] || texts_[entry.value];
    }
  }

  bool any() const noexcept { return !texts_.empty(); }
  bool in_row(const TileColumns& tile, std::size_t row) const noexcept {
    return texts_[tile.operation[row]] || texts_[tile.kernel[row]] || lists_[tile.metadata[row]];
  }

 private:
  std::vector<bool> texts_;  // empty when every text is valid
  std::vector<bool> lists_;
};

void check_texts(const ProfileColumns& columns, const InvalidTexts& invalid, std::size_t tile_index,
                 std::size_t t) {
  if (!invalid.any()) return;
  const TileColumns tile = columns.tile(tile_index);
  for (std::size_t s = 0; s < tile.size(); ++s) {
    if (invalid.in_row(tile, s)) check_sample(ColumnSample(columns, tile, s), t, s);
  }
}

template <class Sample>
void write_sample(JsonWriter& json, const Sample& sample) {
  json.begin_object();
  json.key("step");
  json.begin_object();
  json.key("local_index").number(sample.local_index());
  json.key("phase").number(sample.phase());
  json.key("epoch").number(sample.epoch());
  json.key("operation").string(sample.operation());
  json.key("kind").string(step_kind_name(sample.kind()));
  json.key("kernel").string(sample.kernel());
  json.key("metadata").begin_array();
  for (std::size_t m = 0; m < sample.metadata_size(); ++m) {
    json.begin_object();
    json.key("name").string(sample.name(m));
    json.key("value").string(sample.value(m));
    json.end_object();
  }
  json.end_array();
  json.end_object();
  json.key("start_cycle").number(sample.start_cycle());
  json.key("end_cycle").number(sample.end_cycle());
  json.end_object();
}

// Tiles and samples each start a line: diffs and tools like grep then see
// one sample per line, at the cost of a byte per sample. A list that holds
// anything closes on a line of its own. `sample_at(s)` gives sample s.
template <class SampleAt>
void write_tile(JsonWriter& json, std::uint32_t physical_tile, std::size_t samples,
                const SampleAt& sample_at) {
  json.begin_object();
  json.key("physical_tile").number(physical_tile);
  json.key("samples").begin_array();
  for (std::size_t s = 0; s < samples; ++s) write_sample(json.line_break(), sample_at(s));
  if (samples != 0) json.line_break();
  json.end_array();
  json.end_object();
}

void write_tile(JsonWriter& json, const TileProfile& tile) {
  write_tile(json, tile.physical_tile, tile.samples.size(),
             [&](std::size_t s) { return RecordSample(tile.samples[s]); });
}

}  // namespace

struct JsonProfileWriter::State {
  JsonWriter json;
  std::uint64_t tiles = 0;
  bool finished = false;
  explicit State(std::ostream& out) : json(out) {}
};

JsonProfileWriter::JsonProfileWriter(std::ostream& out, std::uint64_t clock_hz)
    : state_(std::make_unique<State>(out)) {
  JsonWriter& json = state_->json;
  json.begin_object();
  json.key("clock_hz").number(clock_hz);
  json.key("tiles").begin_array();
}

JsonProfileWriter::~JsonProfileWriter() = default;

void JsonProfileWriter::add(const TileProfile& tile) {
  if (state_->finished) throw std::logic_error("JsonProfileWriter: add after finish");
  check_texts(tile, state_->tiles);
  write_tile(state_->json.line_break(), tile);
  ++state_->tiles;
}

void JsonProfileWriter::add(const ProfileColumns& tiles) {
  if (state_->finished) throw std::logic_error("JsonProfileWriter: add after finish");
  const InvalidTexts invalid(tiles);
  for (std::size_t index = 0; index < tiles.tile_count(); ++index) {
    check_texts(tiles, invalid, index, state_->tiles);
    const TileColumns tile = tiles.tile(index);
    write_tile(state_->json.line_break(), tile.physical_tile, tile.size(),
               [&](std::size_t s) { return ColumnSample(tiles, tile, s); });
    ++state_->tiles;
  }
}

void JsonProfileWriter::finish() {
  if (state_->finished) return;
  JsonWriter& json = state_->json;
  if (state_->tiles != 0) json.line_break();
  json.end_array();
  json.end_object();
  json.finish();
  state_->finished = true;
}

void write_profile(std::ostream& out, const ProfileReport& report) {
  for (std::size_t t = 0; t < report.tiles.size(); ++t) check_texts(report.tiles[t], t);
  JsonProfileWriter writer(out, report.clock_hz);
  for (const TileProfile& tile : report.tiles) {
    write_tile(writer.state_->json.line_break(), tile);
    ++writer.state_->tiles;
  }
  writer.finish();
}

}  // namespace quarn_package
