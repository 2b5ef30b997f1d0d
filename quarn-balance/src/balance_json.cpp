#include "quarn_balance/balance_json.hpp"

#include <sstream>

#include "quarn_answers/answer_json.hpp"

namespace quarn_balance {

using quarn_package::JsonLayout;

void write_balance_json(quarn_package::JsonWriter& json, const BalanceReport& answer) {
  json.begin_object();
  quarn_answers::write_totals_members(json, answer.totals);
  const RunBalance& run = answer.run;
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
    json.key("phase").number(row.phase);
    json.key("epoch").number(row.epoch);
    json.key("busy_tiles").number(row.busy_tiles);
    json.key("held_cycles").number(row.held_cycles);
    json.key("holder").number(row.holder);
    json.key("work_cycles").number(row.work_cycles);
    json.key("mean_cycles").real(row.mean_cycles);
    json.key("balance").real(row.balance);
    json.key("idle_cycles").number(row.idle_cycles);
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
  json.finish();
  return std::move(text).str();
}

}  // namespace quarn_balance
