// Partial queries on profiles in memory: a partial fed every tile by add
// calls (and finished) next to query itself, and the merge of two partials of
// halves of the profile next to the query of the whole.
#include <algorithm>
#include <span>
#include <vector>

#include "profiles.hpp"
#include "quarn_profile/partial.hpp"
#include "run_query.hpp"

namespace {

using quarn_profile::PartialQuery;
using quarn_profile::Query;
using Tiles = std::span<const quarn_package::TileProfile>;

double query_seconds(const quarn_package::ProfileReport& report, const Query& question) {
  const double start = quarn_bench::thread_cpu_seconds();
  quarn_profile::QueryReport answer = quarn_profile::query(report, question);
  benchmark::DoNotOptimize(answer);
  return quarn_bench::thread_cpu_seconds() - start;
}

// x_query: the median, over paired rounds, of the partial's cost (adds of
// batches of `batch_tiles` tiles, then finish) over that of query.
void bench_partial_add(benchmark::State& state, const Query& question) {
  const auto samples = static_cast<std::uint64_t>(state.range(0));
  const auto batch_tiles = static_cast<std::size_t>(state.range(1));
  const quarn_package::ProfileReport& report = quarn_bench::profile(samples);
  const Tiles tiles(report.tiles);
  const auto run_partial = [&] {
    PartialQuery partial(question, report.clock_hz);
    for (std::size_t first = 0; first < tiles.size(); first += batch_tiles) {
      partial.add(tiles.subspan(first, std::min(batch_tiles, tiles.size() - first)));
    }
    quarn_profile::QueryReport answer = partial.finish();
    benchmark::DoNotOptimize(answer);
  };
  run_partial();
  std::vector<double> ratios;
  double total = 0.0;
  for (auto _ : state) {
    const double query_time = query_seconds(report, question);
    const double start = quarn_bench::thread_cpu_seconds();
    run_partial();
    const double elapsed = quarn_bench::thread_cpu_seconds() - start;
    state.SetIterationTime(elapsed);
    total += elapsed;
    ratios.push_back(elapsed / std::max(query_time, 1e-9));
  }
  state.counters["ns/sample"] =
      total * 1e9 / static_cast<double>(state.iterations()) / static_cast<double>(samples);
  state.counters["x_query"] = quarn_bench::median(ratios);
}

// x_query: the median of the cost of one merge of two partials, each over
// half of the tiles, over that of the query of the whole profile.
void bench_partial_merge(benchmark::State& state, const Query& question) {
  const auto samples = static_cast<std::uint64_t>(state.range(0));
  const quarn_package::ProfileReport& report = quarn_bench::profile(samples);
  const Tiles tiles(report.tiles);
  const std::size_t half = tiles.size() / 2;
  std::vector<double> ratios;
  double total = 0.0;
  std::size_t encoded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PartialQuery first(question, report.clock_hz);
    PartialQuery second(question, report.clock_hz);
    first.add(tiles.first(half));
    second.add(tiles.subspan(half));
    encoded = first.to_bytes().size();
    const double query_time = query_seconds(report, question);
    state.ResumeTiming();
    const double start = quarn_bench::thread_cpu_seconds();
    first.merge(std::move(second));
    const double elapsed = quarn_bench::thread_cpu_seconds() - start;
    state.SetIterationTime(elapsed);
    total += elapsed;
    ratios.push_back(elapsed / std::max(query_time, 1e-9));
  }
  state.counters["merge_us"] = total * 1e6 / static_cast<double>(state.iterations());
  state.counters["x_query"] = quarn_bench::median(ratios);
  state.counters["half_bytes"] = static_cast<double>(encoded);
}

void on_sizes_and_batches(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"samples", "batch_tiles"})
      ->Args({1'000'000, 1})
      ->Args({1'000'000, 64})
      ->Args({10'000'000, 64})
      ->UseManualTime()
      ->MinTime(2.0)
      ->Unit(benchmark::kMillisecond);
}

void on_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("samples")
      ->Arg(1'000'000)
      ->Arg(10'000'000)
      ->UseManualTime()
      ->Iterations(7)
      ->Unit(benchmark::kMicrosecond);
}

void bench_partial_add_default(benchmark::State& state) {
  bench_partial_add(state, {});
}
void bench_partial_add_listing(benchmark::State& state) {
  bench_partial_add(state, {.sample_limit = 100});
}
void bench_partial_merge_default(benchmark::State& state) {
  bench_partial_merge(state, {});
}
void bench_partial_merge_phase(benchmark::State& state) {
  bench_partial_merge(state, {.group_by = quarn_profile::GroupBy::Phase, .sample_limit = 100});
}

BENCHMARK(bench_partial_add_default)->Apply(on_sizes_and_batches);
BENCHMARK(bench_partial_add_listing)->Apply(on_sizes_and_batches);
BENCHMARK(bench_partial_merge_default)->Apply(on_sizes);
BENCHMARK(bench_partial_merge_phase)->Apply(on_sizes);

}  // namespace
