// quarn-bench-duckdb-export: writes a generated profile as CSV for the SQL
// comparison, with quarn-profile's own answers and timings beside it.
//
//   quarn-bench-duckdb-export SHAPE SAMPLES DIRECTORY
//
// Writes DIRECTORY/samples.csv, one row per sample in report order (the
// tile's position in the report, the sample's position on its tile, the
// physical tile, the counter readings, phase, epoch, kind, operation and
// kernel), and DIRECTORY/engine.json: for the default query and the grouping
// by phase, the rows that query() returns and the median wall time of five
// calls on one thread, on the records and on the same profile as columns. The profile is the one
// the benchmarks query: seed 7, 1,000 tiles for the short shape and 1,200 for the others.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_generate/generate.hpp"
#include "quarn_package/json_writer.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query.hpp"

namespace {

// A CSV field: quoted, with quotes doubled, so that commas in templated
// kernel names stay inside it.
void write_text(std::ostream& out, std::string_view text) {
  out.put('"');
  for (const char letter : text) {
    if (letter == '"') out.put('"');
    out.put(letter);
  }
  out.put('"');
}

void write_csv(const quarn_package::ProfileReport& report, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "tile_index,position,physical_tile,start_cycle,end_cycle,phase,epoch,kind,operation,"
         "kernel\n";
  for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
    const quarn_package::TileProfile& profile = report.tiles[tile];
    for (std::size_t position = 0; position < profile.samples.size(); ++position) {
      const quarn_package::CycleSample& sample = profile.samples[position];
      out << tile << ',' << position << ',' << profile.physical_tile << ',' << sample.start_cycle
          << ',' << sample.end_cycle << ',' << sample.step.phase << ',' << sample.step.epoch << ','
          << quarn_package::step_kind_name(sample.step.kind) << ',';
      write_text(out, sample.step.operation);
      out.put(',');
      write_text(out, sample.step.kernel);
      out.put('\n');
    }
  }
  if (!out.flush()) throw std::runtime_error(path + ": cannot write");
}

// Integers as strings, exact in any reader; doubles as the shortest text that reads back as the
// same double.
void write_rows(quarn_package::JsonWriter& json,
                const std::vector<quarn_profile::GroupSummary>& rows) {
  json.begin_array();
  for (const quarn_profile::GroupSummary& row : rows) {
    json.line_break().begin_object();
    json.key("name").string(row.name);
    json.key("sample_count").string(std::to_string(row.sample_count));
    json.key("tile_count").string(std::to_string(row.tile_count));
    json.key("phase_count").string(std::to_string(row.phase_count));
    json.key("phase_cycles").string(std::to_string(row.phase_cycles));
    json.key("phase_ms").real(row.phase_ms);
    json.key("work_cycles").string(std::to_string(row.work_cycles));
    json.key("average_active_tiles").real(row.average_active_tiles);
    json.key("mean_cycles").real(row.mean_cycles);
    json.key("p50_cycles").string(std::to_string(row.p50_cycles));
    json.key("p95_cycles").string(std::to_string(row.p95_cycles));
    json.key("maximum_cycles").string(std::to_string(row.maximum_cycles));
    json.key("first_offset").string(std::to_string(row.first_offset));
    json.key("last_offset").string(std::to_string(row.last_offset));
    json.end_object();
  }
  json.end_array();
}

// The median wall time in seconds of five calls of `answer`, which it leaves in `last`.
template <typename Answer>
double median_seconds(const Answer& answer, quarn_profile::QueryReport& last) {
  std::vector<double> seconds;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    last = answer();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// Runs the query five times on the records and five on the columns; writes the rows (the same
// from both, or it throws) and each median wall time in seconds.
void write_timed_answer(quarn_package::JsonWriter& json, const quarn_package::ProfileReport& report,
                        const quarn_package::ProfileColumns& columns,
                        const quarn_profile::Query& question) {
  quarn_profile::QueryReport answer;
  quarn_profile::QueryReport on_columns;
  const double records_seconds =
      median_seconds([&] { return quarn_profile::query(report, question); }, answer);
  const double columns_seconds =
      median_seconds([&] { return quarn_profile::query(columns, question); }, on_columns);
  if (!(on_columns == answer)) throw std::runtime_error("the columns' answer differs");
  json.begin_object();
  json.key("seconds").real(records_seconds);
  json.key("columns_seconds").real(columns_seconds);
  json.key("rows");
  write_rows(json, answer.groups);
  json.end_object();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quarn-bench-duckdb-export SHAPE SAMPLES DIRECTORY\n";
    return 2;
  }
  const std::string_view shape_name = argv[1];
  const auto shape = quarn_generate::named_shape(shape_name);
  if (!shape) {
    std::cerr << "quarn-bench-duckdb-export: '" << shape_name
              << "' is not a shape; the shapes are short, realistic and adversarial\n";
    return 2;
  }
  const std::uint64_t samples = std::stoull(argv[2]);
  const std::string directory = argv[3];
  const std::uint32_t tiles = shape_name == "short" ? 1000 : 1200;
  try {
    const quarn_package::ProfileReport report = quarn_generate::generate_profile(
        {.tiles = tiles, .samples_per_tile = samples / tiles, .seed = 7, .shape = *shape});
    write_csv(report, directory + "/samples.csv");
    const quarn_package::ProfileColumns columns = quarn_package::to_columns(report);
    std::ofstream out(directory + "/engine.json", std::ios::binary);
    quarn_package::JsonWriter json(out);
    json.begin_object();
    json.key("clock_hz").string(std::to_string(report.clock_hz));
    json.key("sample_count").string(std::to_string(samples / tiles * tiles));
    json.key("default");
    write_timed_answer(json, report, columns, {});
    json.key("phase");
    write_timed_answer(json, report, columns, {.group_by = quarn_profile::GroupBy::Phase});
    json.end_object().finish();
    if (!out.flush()) throw std::runtime_error(directory + "/engine.json: cannot write");
  } catch (const std::exception& fault) {
    std::cerr << "quarn-bench-duckdb-export: " << fault.what() << '\n';
    return 1;
  }
  return 0;
}
