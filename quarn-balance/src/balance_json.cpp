/*
 * Renders the balance answers as JSON text: the whole report, the binned busy matrix, and one
 * occurrence with its tiles and samples. The functions that return a string build their own stream
 * and an indented writer, write one object, finish the writer and then take the text.
 * write_balance_json instead writes into a writer the caller passes, which lets balance_json share
 * it with callers that embed the report in something larger. The figures arrive already computed,
 * so key names and nesting are what is decided here.
 */
#include "quarn_balance/balance_json.hpp"

#include <sstream>

#include "quarn_answers/answer_json.hpp"

namespace quarn_balance {

using quarn_package::JsonLayout;

namespace {

// Writes bare members, so the caller must have an object open. The report's occurrence rows and
// the top level of occurrence_json share it, which keeps their keys the same.
void write_occurrence_members(quarn_package::JsonWriter& json, const OccurrenceBalance& row) {
  json.key("phase").number(row.phase);
  json.key("epoch").number(row.epoch);
  json.key("busy_tiles").number(row.busy_tiles);
  json.key("held_cycles").number(row.held_cycles);
  json.key("holder").number(row.holder);
  json.key("work_cycles").number(row.work_cycles);
  json.key("mean_cycles").real(row.mean_cycles);
  json.key("balance").real(row.balance);
  json.key("idle_cycles").number(row.idle_cycles);
}

}  // namespace

// Writes one complete object but does not finish the writer, because the caller owns it and may
// have more to write.
void write_balance_json(quarn_package::JsonWriter& json, const BalanceReport& answer) {
  json.begin_object();
  quarn_answers::write_totals_members(json, answer.totals);
  const RunBalance& run = answer.run;
  // Two keys recur at different depths: "balance" is this object and also the ratio inside it, and
  // "occurrences" is a count here but the array of rows one level up.
  json.key("balance").begin_object(JsonLayout::Spaced);
  json.key("tiles").number(run.tiles);
  json.key("occurrences").number(run.occurrences);
  json.key("held_cycles").number(run.held_cycles);
  json.key("work_cycles").number(run.work_cycles);
  json.key("idle_cycles").number(run.idle_cycles);
  json.key("balance").real(run.balance);
  json.end_object();
  // A row per line: a long run's occurrences stay readable and greppable.
  json.key("occurrences").begin_array();
  for (const OccurrenceBalance& row : answer.occurrences) {
    json.begin_object(JsonLayout::Spaced);
    write_occurrence_members(json, row);
    json.end_object();
  }
  json.end_array();
  json.key("holders").begin_array();
  for (const BalanceHolder& row : answer.holders) {
    json.begin_object(JsonLayout::Spaced);
    json.key("physical_tile").number(row.physical_tile);
    json.key("held_count").number(row.held_count);
    json.key("held_cycles").number(row.held_cycles);
    json.end_object();
  }
  json.end_array();
  json.key("groups").begin_array();
  for (const CriticalGroup& row : answer.groups) {
    json.begin_object(JsonLayout::Spaced);
    json.key("name").string(row.name);
    json.key("dimensions").begin_object();
    // The keys come from the data, so two groups can have different members under "dimensions".
    for (const auto& [name, value] : row.dimensions) json.key(name).string(value);
    json.end_object();
    json.key("critical_cycles").number(row.critical_cycles);
    json.key("critical_samples").number(row.critical_samples);
    json.key("share").real(row.share);
    json.end_object();
  }
  json.end_array();
  json.end_object();
}

std::string balance_json(const BalanceReport& answer) {
  std::ostringstream text;
  quarn_package::JsonWriter json(text, JsonLayout::Indented);
  write_balance_json(json, answer);
  // The writer is finished before the stream is read, so the text is taken only once the document
  // is complete.
  json.finish();
  // Calling str on an rvalue stream hands over its buffer instead of copying it.
  return std::move(text).str();
}

std::string busy_matrix_json(const BusyMatrix& matrix) {
  std::ostringstream text;
  quarn_package::JsonWriter json(text, JsonLayout::Indented);
  json.begin_object();
  json.key("tiles").number(matrix.tiles);
  json.key("occurrences").number(matrix.occurrences);
  json.key("tile_bins").begin_array();
  for (const TileBin& bin : matrix.tile_bins) {
    json.begin_object(JsonLayout::Spaced);
    json.key("first_tile").number(bin.first_tile);
    json.key("last_tile").number(bin.last_tile);
    json.key("tiles").number(bin.tiles);
    json.end_object();
  }
  json.end_array();
  json.key("occurrence_bins").begin_array();
  for (const OccurrenceBin& bin : matrix.occurrence_bins) {
    json.begin_object(JsonLayout::Spaced);
    json.key("first_phase").number(bin.first_phase);
    json.key("first_epoch").number(bin.first_epoch);
    json.key("last_phase").number(bin.last_phase);
    json.key("last_epoch").number(bin.last_epoch);
    json.key("occurrences").number(bin.occurrences);
    json.key("held_cycles").number(bin.held_cycles);
    json.key("work_cycles").number(bin.work_cycles);
    json.key("idle_cycles").number(bin.idle_cycles);
    json.key("widest_phase").number(bin.widest_phase);
    json.key("widest_epoch").number(bin.widest_epoch);
    json.key("widest_holder").number(bin.widest_holder);
    json.end_object();
  }
  json.end_array();
  json.key("busy_cycles").begin_array();
  // The cells are one flat vector, a tile bin after another, each as long as the number of
  // occurrence bins. With 3 occurrence bins, tile bin 2 and occurrence bin 1 are at 2 * 3 + 1 = 7.
  // With no occurrences, each tile bin still gets an empty array.
  const std::size_t across = matrix.occurrence_bins.size();
  for (std::size_t tile_bin = 0; tile_bin < matrix.tile_bins.size(); ++tile_bin) {
    json.begin_array(JsonLayout::Compact);
    for (std::size_t bin = 0; bin < across; ++bin)
      json.number(matrix.busy_cycles[tile_bin * across + bin]);
    json.end_array();
  }
  json.end_array();
  json.end_object();
  json.finish();
  return std::move(text).str();
}

// The samples are a separate argument and are written in the order given; nothing here checks that
// they belong to this occurrence.
std::string occurrence_json(const OccurrenceTiles& occurrence,
                            const std::vector<quarn_profile::SampleRecord>& samples) {
  std::ostringstream text;
  quarn_package::JsonWriter json(text, JsonLayout::Indented);
  json.begin_object();
  write_occurrence_members(json, occurrence.occurrence);
  json.key("tiles").begin_array();
  for (const TileBusy& tile : occurrence.tiles) {
    json.begin_object(JsonLayout::Spaced);
    json.key("physical_tile").number(tile.physical_tile);
    json.key("busy_cycles").number(tile.busy_cycles);
    // Tells a tile that ran only samples of 0 cycles from one that did not run, since both have 0
    // busy cycles.
    json.key("ran").boolean(tile.ran);
    json.end_object();
  }
  json.end_array();
  json.key("samples").begin_array();
  for (const quarn_profile::SampleRecord& sample : samples) {
    json.begin_object(JsonLayout::Spaced);
    json.key("physical_tile").number(sample.physical_tile);
    quarn_answers::write_sample_members(json, sample);
    // Metadata is an array of name and value pairs rather than an object, so entry order and
    // repeated names survive.
    json.key("metadata").begin_array(JsonLayout::Spaced);
    for (const quarn_profile::MetadataEntry& entry : sample.metadata) {
      json.begin_object().key("name").string(entry.name).key("value").string(entry.value);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
  json.end_object();
  json.finish();
  return std::move(text).str();
}

}  // namespace quarn_balance
