#include "run_query.hpp"

#include <time.h>

#include <algorithm>
#include <vector>

#include "heap_tracking.hpp"
#include "profiles.hpp"
#include "resident_memory.hpp"

namespace quarn_bench {

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double cpu_seconds_of(const std::function<void()>& work) {
  const double start = thread_cpu_seconds();
  work();
  return thread_cpu_seconds() - start;
}

double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void on_profile_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("samples")
      ->Arg(1'000'000)
      ->Arg(10'000'000)
      ->UseManualTime()
      ->MinTime(2.0)
      ->Unit(benchmark::kMillisecond);
}

void run_timed(benchmark::State& state, const std::function<void()>& work) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  const quarn_package::ProfileReport& report = profile(size);
  const std::uint64_t samples = sample_count(size);
  // One untimed run first, so that no figure carries the first touch of the
  // profile or of the allocator's memory after the previous benchmark.
  benchmark::DoNotOptimize(floor_scan(report));
  work();
  // Each timed run follows a floor scan of its own, so that the ratio compares
  // two costs measured moments apart; the machine's load changes slower.
  std::vector<double> ratios;
  double total_seconds = 0.0;
  for (auto _ : state) {
    const double floor_start = thread_cpu_seconds();
    benchmark::DoNotOptimize(floor_scan(report));
    const double start = thread_cpu_seconds();
    work();
    const double elapsed = thread_cpu_seconds() - start;
    state.SetIterationTime(elapsed);
    total_seconds += elapsed;
    ratios.push_back(elapsed / std::max(start - floor_start, 1e-9));
  }
  const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  std::nth_element(ratios.begin(), middle, ratios.end());
  const double ns_per_sample =
      total_seconds * 1e9 / static_cast<double>(state.iterations()) / static_cast<double>(samples);
  state.counters["ns/sample"] = ns_per_sample;
  state.counters["samples/s"] = 1e9 / ns_per_sample;
  state.counters["x_floor"] = *middle;
}

void run_query(benchmark::State& state, const quarn_profile::Query& question) {
  const auto samples = static_cast<std::uint64_t>(state.range(0));
  const quarn_package::ProfileReport& report = profile(samples);
  run_timed(state, [&] {
    quarn_profile::QueryReport answer = quarn_profile::query(report, question);
    benchmark::DoNotOptimize(answer);
  });
  // One more call, untimed, for the memory figures: the heap through operator
  // new, and all the memory the call touched (heap and the engine's own
  // mapped working memory), the answer included.
  const ResidentScope resident;
  const HeapScope heap;
  const quarn_profile::QueryReport answer = quarn_profile::query(report, question);
  const std::uint64_t heap_peak = heap.peak_bytes();
  const std::uint64_t resident_peak = resident.peak_growth_bytes();
  const auto matched = static_cast<double>(answer.matched_sample_count);
  const auto mib = [](std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
  };
  state.counters["matched"] = matched;
  state.counters["heap_MiB"] = mib(heap_peak);
  state.counters["rss_MiB"] = mib(resident_peak);
  state.counters["rss_B/match"] = matched == 0 ? 0.0 : static_cast<double>(resident_peak) / matched;
}

void compare_with_unlisted(benchmark::State& state, const quarn_profile::Query& question,
                           const quarn_profile::Query& unlisted) {
  constexpr int kRounds = 9;
  const quarn_package::ProfileReport& report = profile(static_cast<std::uint64_t>(state.range(0)));
  const auto seconds_of = [&](const quarn_profile::Query& asked) {
    const double start = thread_cpu_seconds();
    quarn_profile::QueryReport answer = quarn_profile::query(report, asked);
    benchmark::DoNotOptimize(answer);
    return thread_cpu_seconds() - start;
  };
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double without = seconds_of(unlisted);
    ratios.push_back(seconds_of(question) / std::max(without, 1e-9));
  }
  std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
  state.counters["x_unlisted"] = ratios[kRounds / 2];
}

}  // namespace quarn_bench
