// The column entry: the same questions asked of the profile held as columns.
// Each benchmark times its query on columns and sets paired ratios, each the
// median over rounds that run both sides back to back: x_col_floor against a
// bare scan of the start and end columns, x_records against the same query on
// the records, and x_col_default against the default query on columns.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "profiles.hpp"
#include "quarn_package/profile_columns.hpp"
#include "run_query.hpp"

namespace {

// Takes the columns from the shared bench code by the benchmark's size argument, which
// run_on_columns also uses for the records, so both sides describe the same profile.
const quarn_package::ProfileColumns& columns_of(const benchmark::State& state) {
  return quarn_bench::profile_columns(static_cast<std::uint64_t>(state.range(0)));
}

// Places every sample on its tile's timeline from the two counter columns.
std::uint64_t column_floor_scan(const quarn_package::ProfileColumns& columns) {
  std::uint64_t longest_end = 0;
  std::uint64_t total_duration = 0;
  for (std::size_t index = 0; index < columns.tile_count(); ++index) {
    const quarn_package::TileColumns tile = columns.tile(index);
    if (tile.size() == 0) continue;
    // The tile's first start is the zero of its timeline, which is why empty tiles are passed over
    // first.
    const std::uint32_t base = tile.start_cycle[0];
    for (std::size_t row = 0; row < tile.size(); ++row) {
      // Subtracting in 32 bits before widening keeps the offset right across a counter wrap; the
      // sum with the duration is then made in 64 bits.
      const std::uint64_t offset = static_cast<std::uint32_t>(tile.start_cycle[row] - base);
      const std::uint32_t duration = tile.end_cycle[row] - tile.start_cycle[row];
      longest_end = std::max(longest_end, offset + duration);
      total_duration += duration;
    }
  }
  // Both totals go into the result, so neither the start nor the end column can be left unread.
  return longest_end ^ total_duration;
}

// Works in two stages. The timed loop runs the floor and the question as often as the framework
// asks, then a fixed number of rounds compares the question with the default query and with the
// records.
void run_on_columns(benchmark::State& state, const quarn_profile::Query& question) {
  const quarn_package::ProfileColumns& columns = columns_of(state);
  const quarn_package::ProfileReport& report =
      quarn_bench::profile(static_cast<std::uint64_t>(state.range(0)));
  const auto ask_columns = [&](const quarn_profile::Query& asked) {
    quarn_profile::QueryReport answer = quarn_profile::query(columns, asked);
    benchmark::DoNotOptimize(answer);
  };
  // Run once without timing, so the first measured iteration does not bear first-use costs.
  ask_columns(question);
  std::vector<double> to_floor;
  double total = 0.0;
  for (auto _ : state) {
    // The floor runs beside the question in every iteration but stays out of the reported time,
    // which is set from the question alone.
    const double floor =
        quarn_bench::cpu_seconds_of([&] { benchmark::DoNotOptimize(column_floor_scan(columns)); });
    const double on_columns = quarn_bench::cpu_seconds_of([&] { ask_columns(question); });
    state.SetIterationTime(on_columns);
    total += on_columns;
    // A reading of zero for the floor is raised to a nanosecond before dividing.
    to_floor.push_back(on_columns / std::max(floor, 1e-9));
  }
  // The paired ratios, over a few rounds of their own: the records take seconds.
  constexpr int kRounds = 5;
  std::vector<double> to_records;
  std::vector<double> to_default;
  for (int round = 0; round < kRounds; ++round) {
    // One timing serves both ratios of the round, so it is measured again here rather than taken
    // from the loop above.
    const double on_columns = quarn_bench::cpu_seconds_of([&] { ask_columns(question); });
    const double default_query = quarn_bench::cpu_seconds_of([&] { ask_columns({}); });
    to_default.push_back(on_columns / std::max(default_query, 1e-9));
    const double on_records = quarn_bench::cpu_seconds_of([&] {
      quarn_profile::QueryReport answer = quarn_profile::query(report, question);
      benchmark::DoNotOptimize(answer);
    });
    // This ratio is the other way up from the other two: the records' time is on top, so 4 means
    // that the columns answer four times as fast, while a larger x_col_floor or x_col_default
    // means a slower question.
    to_records.push_back(on_records / std::max(on_columns, 1e-9));
  }
  // The total covers one question an iteration, so it is divided by the iterations and then by the
  // samples. The rounds above are not part of it.
  const double ns_per_sample = total * 1e9 / static_cast<double>(state.iterations()) /
                               static_cast<double>(columns.sample_count());
  state.counters["ns/sample"] = ns_per_sample;
  // The inverse of the line above: 5 ns a sample is 200,000,000 samples a second.
  state.counters["samples/s"] = 1e9 / ns_per_sample;
  state.counters["x_col_floor"] = quarn_bench::median(to_floor);
  state.counters["x_col_default"] = quarn_bench::median(to_default);
  state.counters["records/columns"] = quarn_bench::median(to_records);
  state.counters["matched"] =
      static_cast<double>(quarn_profile::query(columns, question).matched_sample_count);
}

// The minimum of one second counts only the manual time, so a run takes longer than that on the
// clock, with the floor and the record rounds added. No iteration count is fixed, unlike in the
// floor benchmarks.
void on_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("samples")
      ->Arg(10'000'000)
      ->UseManualTime()
      ->MinTime(1.0)
      ->Unit(benchmark::kMillisecond);
}

const quarn_bench::ProfileFacts& facts(const benchmark::State& state) {
  return quarn_bench::profile_facts(static_cast<std::uint64_t>(state.range(0)));
}

void bench_columns_default(benchmark::State& state) {
  run_on_columns(state, {});
}
BENCHMARK(bench_columns_default)->Apply(on_sizes);

void bench_columns_phase(benchmark::State& state) {
  run_on_columns(state, {.group_by = quarn_profile::GroupBy::Phase});
}
BENCHMARK(bench_columns_phase)->Apply(on_sizes);

void bench_columns_tile(benchmark::State& state) {
  run_on_columns(state, {.group_by = quarn_profile::GroupBy::Tile});
}
BENCHMARK(bench_columns_tile)->Apply(on_sizes);

void bench_columns_operation(benchmark::State& state) {
  run_on_columns(state, {.group_by = quarn_profile::GroupBy::Operation});
}
BENCHMARK(bench_columns_operation)->Apply(on_sizes);

void bench_columns_metadata_filter(benchmark::State& state) {
  const quarn_bench::ProfileFacts& known = facts(state);
  // The name and value both come from the facts about the generated profile, as a single condition
  // in the list of metadata filters.
  run_on_columns(state,
                 {.metadata = {{.name = known.metadata_name, .value = known.metadata_value}}});
}
BENCHMARK(bench_columns_metadata_filter)->Apply(on_sizes);

void bench_columns_kernel_filter(benchmark::State& state) {
  run_on_columns(state, {.kernel = facts(state).kernel});
}
BENCHMARK(bench_columns_kernel_filter)->Apply(on_sizes);

void bench_columns_matches_nothing(benchmark::State& state) {
  // Depends on the generated profile having no kernel so named; the matched counter shows whether
  // that holds.
  run_on_columns(state, {.kernel = "no kernel of this name"});
}
BENCHMARK(bench_columns_matches_nothing)->Apply(on_sizes);

void bench_columns_listing(benchmark::State& state) {
  // Asks for up to 100,000 samples in the answer, so the time includes building that list as well
  // as the default grouping.
  run_on_columns(state, {.sample_limit = 100'000});
}
BENCHMARK(bench_columns_listing)->Apply(on_sizes);

}  // namespace
