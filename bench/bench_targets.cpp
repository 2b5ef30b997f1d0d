// The engine's figures as paired ratios, one benchmark per figure, each the
// median over rounds that run both sides back to back (alternating which goes
// first), so that a ratio holds on a machine whose load changes between
// benchmarks. scripts/bench-targets.sh runs them on every shape and prints the
// table of docs/performance.md with bench/targets.py.
//
// The references:
// - the column floor: a bare pass over the columns that the default query
//   reads (start, end, kernel number, phase, epoch) that sums each kernel's
//   durations and takes the span;
// - the record floor: quarn_bench::floor_scan, every record placed on its
//   tile's timeline;
// - the default query on the same form.
// Each benchmark sets `ratio` (its figure), `ns/sample` (its subject's cost)
// and `matched` (the share of samples its question matches, in percent).
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "profiles.hpp"
#include "quarn_package/profile_columns.hpp"
#include "run_query.hpp"

namespace {

using quarn_package::ProfileColumns;
using quarn_package::ProfileReport;
using quarn_profile::Query;

constexpr int kRounds = 7;

const ProfileColumns& columns_of(std::uint64_t samples) {
  return quarn_bench::profile_columns(samples);
}

// The column floor: one pass over the five columns a default query reads.
std::uint64_t column_floor(const ProfileColumns& columns, std::vector<std::uint64_t>& sums) {
  sums.assign(columns.text_count(), 0);
  std::uint64_t span = 0;
  std::uint64_t phases = 0;
  for (std::size_t position = 0; position < columns.tile_count(); ++position) {
    const quarn_package::TileColumns tile = columns.tile(position);
    if (tile.size() == 0) continue;
    const std::uint32_t base = tile.start_cycle[0];
    for (std::size_t row = 0; row < tile.size(); ++row) {
      const std::uint32_t start = tile.start_cycle[row];
      const std::uint32_t duration = tile.end_cycle[row] - start;
      sums[tile.kernel[row]] += duration;
      phases += tile.phase[row] ^ tile.epoch[row];
      span = std::max(span, std::uint64_t{static_cast<std::uint32_t>(start - base)} + duration);
    }
  }
  return span ^ phases;
}

// Times `subject` against `reference` in paired rounds; sets the counters.
void pair(benchmark::State& state, std::uint64_t samples, const std::function<void()>& subject,
          const std::function<void()>& reference) {
  subject();
  reference();
  std::vector<double> ratios;
  std::vector<double> subject_seconds;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double cost = 0.0;
      double base = 0.0;
      if (round % 2 == 0) {
        cost = quarn_bench::cpu_seconds_of(subject);
        base = quarn_bench::cpu_seconds_of(reference);
      } else {
        base = quarn_bench::cpu_seconds_of(reference);
        cost = quarn_bench::cpu_seconds_of(subject);
      }
      ratios.push_back(cost / std::max(base, 1e-9));
      subject_seconds.push_back(cost);
    }
    state.SetIterationTime(quarn_bench::median(subject_seconds));
  }
  state.counters["ratio"] = quarn_bench::median(ratios);
  state.counters["ns/sample"] =
      quarn_bench::median(subject_seconds) * 1e9 / static_cast<double>(samples);
}

std::function<void()> on_columns(std::uint64_t samples, Query question) {
  return [samples, question] {
    quarn_profile::QueryReport answer = quarn_profile::query(columns_of(samples), question);
    benchmark::DoNotOptimize(answer);
  };
}

std::function<void()> on_records(std::uint64_t samples, Query question) {
  return [samples, question] {
    quarn_profile::QueryReport answer =
        quarn_profile::query(quarn_bench::profile(samples), question);
    benchmark::DoNotOptimize(answer);
  };
}

std::function<void()> column_floor_of(std::uint64_t samples) {
  return [samples] {
    static std::vector<std::uint64_t> sums;
    benchmark::DoNotOptimize(column_floor(columns_of(samples), sums));
  };
}

std::function<void()> record_floor_of(std::uint64_t samples) {
  return [samples] {
    benchmark::DoNotOptimize(quarn_bench::floor_scan(quarn_bench::profile(samples)));
  };
}

void set_matched(benchmark::State& state, std::uint64_t samples, const Query& question) {
  const quarn_profile::QueryReport answer = quarn_profile::query(columns_of(samples), question);
  state.counters["matched"] = 100.0 * static_cast<double>(answer.matched_sample_count) /
                              static_cast<double>(answer.sample_count);
}

// The kernel whose samples come nearest to `share` of all samples.
std::string kernel_near_share(std::uint64_t samples, double share) {
  const ProfileColumns& columns = columns_of(samples);
  std::vector<std::uint64_t> counts(columns.text_count(), 0);
  for (const std::uint32_t kernel : columns.all_samples().kernel) ++counts[kernel];
  const double wanted = share * static_cast<double>(columns.sample_count());
  std::size_t best = 0;
  double best_distance = -1.0;
  for (std::size_t number = 0; number < counts.size(); ++number) {
    if (counts[number] == 0 || columns.text(static_cast<std::uint32_t>(number)).empty()) continue;
    const double distance = std::abs(static_cast<double>(counts[number]) - wanted);
    if (best_distance < 0.0 || distance < best_distance) {
      best = number;
      best_distance = distance;
    }
  }
  return std::string(columns.text(static_cast<std::uint32_t>(best)));
}

// A window around the middle of the samples' offsets that holds about 1% of
// their starts.
Query window_of_one_percent(std::uint64_t samples) {
  const ProfileColumns& columns = columns_of(samples);
  std::vector<std::uint64_t> offsets;
  offsets.reserve(columns.sample_count());
  for (std::size_t position = 0; position < columns.tile_count(); ++position) {
    const quarn_package::TileColumns tile = columns.tile(position);
    for (std::size_t row = 0; row < tile.size(); ++row) {
      offsets.push_back(static_cast<std::uint32_t>(tile.start_cycle[row] - tile.start_cycle[0]));
    }
  }
  const auto at = [&](double share) {
    const auto place =
        offsets.begin() + static_cast<std::ptrdiff_t>(share * static_cast<double>(offsets.size()));
    std::nth_element(offsets.begin(), place, offsets.end());
    return *place;
  };
  const std::uint64_t from = at(0.5);
  const std::uint64_t to = at(0.51);
  return Query{.window_from = from, .window_to = std::max(to, from + 1)};
}

void on_size(benchmark::internal::Benchmark* benchmark, std::int64_t samples) {
  benchmark->ArgName("samples")->Arg(samples)->UseManualTime()->Iterations(1)->Unit(
      benchmark::kMillisecond);
}
void at_10m(benchmark::internal::Benchmark* benchmark) {
  on_size(benchmark, 10'000'000);
}
void at_1m(benchmark::internal::Benchmark* benchmark) {
  on_size(benchmark, 1'000'000);
}

std::uint64_t size_of(const benchmark::State& state) {
  return static_cast<std::uint64_t>(state.range(0));
}

// Columns against the column floor.
void bench_target_columns_default_x_floor(benchmark::State& state) {
  const std::uint64_t samples = size_of(state);
  pair(state, samples, on_columns(samples, {}), column_floor_of(samples));
  set_matched(state, samples, {});
}
BENCHMARK(bench_target_columns_default_x_floor)->Apply(at_10m);

// The records entry over the column entry, the default query.
void bench_target_records_over_columns(benchmark::State& state) {
  const std::uint64_t samples = size_of(state);
  pair(state, samples, on_records(samples, {}), on_columns(samples, {}));
}
BENCHMARK(bench_target_records_over_columns)->Apply(at_10m);

void grouping_over_default(benchmark::State& state, Query question) {
  const std::uint64_t samples = size_of(state);
  pair(state, samples, on_columns(samples, question), on_columns(samples, {}));
}

void bench_target_columns_phase_x_default(benchmark::State& state) {
  grouping_over_default(state, {.group_by = quarn_profile::GroupBy::Phase});
}
BENCHMARK(bench_target_columns_phase_x_default)->Apply(at_10m);

void bench_target_columns_tile_x_default(benchmark::State& state) {
  grouping_over_default(state, {.group_by = quarn_profile::GroupBy::Tile});
}
BENCHMARK(bench_target_columns_tile_x_default)->Apply(at_10m);

void bench_target_columns_operation_x_default(benchmark::State& state) {
  grouping_over_default(state, {.group_by = quarn_profile::GroupBy::Operation});
}
BENCHMARK(bench_target_columns_operation_x_default)->Apply(at_10m);

void bench_target_columns_metadata_x_default(benchmark::State& state) {
  grouping_over_default(
      state, {.group_by = quarn_profile::GroupBy::Metadata,
              .group_metadata = quarn_bench::profile_facts(size_of(state)).metadata_name});
}
BENCHMARK(bench_target_columns_metadata_x_default)->Apply(at_10m);

void bench_target_columns_kernel_filter_x_floor(benchmark::State& state) {
  const std::uint64_t samples = size_of(state);
  const Query question{.kernel = kernel_near_share(samples, 0.002)};
  pair(state, samples, on_columns(samples, question), column_floor_of(samples));
  set_matched(state, samples, question);
}
BENCHMARK(bench_target_columns_kernel_filter_x_floor)->Apply(at_10m);

void bench_target_columns_window_x_floor(benchmark::State& state) {
  const std::uint64_t samples = size_of(state);
  const Query question = window_of_one_percent(samples);
  pair(state, samples, on_columns(samples, question), column_floor_of(samples));
  set_matched(state, samples, question);
}
BENCHMARK(bench_target_columns_window_x_floor)->Apply(at_10m);

void bench_target_columns_listing_x_default(benchmark::State& state) {
  const std::uint64_t samples = size_of(state);
  pair(state, samples, on_columns(samples, {.sample_limit = 100'000}), on_columns(samples, {}));
}
BENCHMARK(bench_target_columns_listing_x_default)->Apply(at_10m);

// The records entry at 1M.
void bench_target_records_default_x_floor(benchmark::State& state) {
  const std::uint64_t samples = size_of(state);
  pair(state, samples, on_records(samples, {}), record_floor_of(samples));
}
BENCHMARK(bench_target_records_default_x_floor)->Apply(at_1m);

void bench_target_records_kernel_filter_x_floor(benchmark::State& state) {
  const std::uint64_t samples = size_of(state);
  const Query question{.kernel = kernel_near_share(samples, 0.01)};
  pair(state, samples, on_records(samples, question), record_floor_of(samples));
  set_matched(state, samples, question);
}
BENCHMARK(bench_target_records_kernel_filter_x_floor)->Apply(at_1m);

void bench_target_records_listing_x_default(benchmark::State& state) {
  const std::uint64_t samples = size_of(state);
  pair(state, samples, on_records(samples, {.sample_limit = 100'000}), on_records(samples, {}));
}
BENCHMARK(bench_target_records_listing_x_default)->Apply(at_1m);

}  // namespace
