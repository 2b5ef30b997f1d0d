// Calls every public function of the engine through the one installed header,
// reads a profile file as records and as columns, and checks a few answers.
// Exits 0 when all hold.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <quarn_package/profile_columns.hpp>
#include <quarn_package/profile_json.hpp>
#include <quarn_profile/partial.hpp>
#include <quarn_profile/query.hpp>
#include <span>
#include <vector>

int main() {
  using namespace quarn_profile;
  quarn_package::ProfileReport report{.clock_hz = 1'000'000'000};
  report.tiles.push_back(
      {.physical_tile = 2,
       .samples = {{.step = {.kind = quarn_package::ProfileStepKind::Compute, .kernel = "add"},
                    .start_cycle = 100,
                    .end_cycle = 120}}});
  report.tiles.push_back(
      {.physical_tile = 3,
       .samples = {{.step = {.kind = quarn_package::ProfileStepKind::Compute, .kernel = "add"},
                    .start_cycle = 200,
                    .end_cycle = 230}}});
  const quarn_package::CycleSample& sample = report.tiles[0].samples[0];

  const QueryReport answer = query(report, Query{.sample_limit = 1});
  const std::vector<std::uint32_t> sorted{20, 30};
  // The same answer from two partials, one of them passed through its bytes.
  PartialQuery first(Query{.sample_limit = 1}, report.clock_hz);
  PartialQuery second(Query{.sample_limit = 1}, report.clock_hz);
  first.add(std::span(report.tiles).first(1));
  second.add(std::span(report.tiles).subspan(1));
  first.merge(PartialQuery::from_bytes(second.to_bytes()));
  bool ok =
      kind_of(sample) == StepKind::Compute && kind_name(sample) == "compute" &&
      matches_query(Query{.kernel = "add"}, 2, sample, 0, 20) && duration(sample) == 20 &&
      cycles_to_ms(30, 1'000'000'000) == 3e-05 &&
      group_key(GroupBy::Tile, 2, sample).name == "tile 2" && percentile(sorted, 50) == 20 &&
      compare_groups(SortBy::Name, GroupSummary{.name = "a"}, GroupSummary{.name = "b"}) < 0 &&
      answer.groups.size() == 1 && answer.groups[0].average_active_tiles == 50.0 / 30.0 &&
      answer.samples.size() == 1 && answer.samples[0].physical_tile == 3 &&
      first.finish() == answer;
  // The same profile written to a file and read back both ways.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "quarn-package-consumer.json";
  {
    std::ofstream out(path);
    quarn_package::write_profile(out, report);
  }
  const quarn_package::ProfileReport loaded = quarn_package::load_profile(path);
  const quarn_package::ProfileColumns columns = quarn_package::load_profile_columns(path);
  std::filesystem::remove(path);
  const bool files_ok = loaded == report && quarn_package::to_records(columns) == report &&
                        query(columns, Query{.sample_limit = 1}) == answer &&
                        query(loaded, Query{.sample_limit = 1}) == answer;
  ok = ok && files_ok;
  std::puts(ok ? "package consumer: all checks hold" : "package consumer: a check failed");
  return ok ? 0 : 1;
}
