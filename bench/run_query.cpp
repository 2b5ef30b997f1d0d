#include "run_query.hpp"

#include <time.h>

#include "heap_tracking.hpp"
#include "profiles.hpp"

namespace quarn_bench {

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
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
  const auto samples = static_cast<std::uint64_t>(state.range(0));
  // Build the profile and measure the floor before the clock starts.
  const double floor = floor_ns_per_sample(samples);
  // One untimed run first, so that no figure carries the first touch of the
  // profile or of the allocator's memory after the previous benchmark.
  work();
  double total_seconds = 0.0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    work();
    const double elapsed = thread_cpu_seconds() - start;
    state.SetIterationTime(elapsed);
    total_seconds += elapsed;
  }
  const double ns_per_sample = total_seconds * 1e9 /
                               static_cast<double>(state.iterations()) /
                               static_cast<double>(samples);
  state.counters["ns/sample"] = ns_per_sample;
  state.counters["samples/s"] = 1e9 / ns_per_sample;
  state.counters["x_floor"] = ns_per_sample / floor;
}

void run_query(benchmark::State& state, const quarn_profile::Query& question) {
  const auto samples = static_cast<std::uint64_t>(state.range(0));
  const quarn_package::ProfileReport& report = profile(samples);
  run_timed(state, [&] {
    quarn_profile::QueryReport answer = quarn_profile::query(report, question);
    benchmark::DoNotOptimize(answer);
  });
  // One more call, untimed, for the heap figures.
  const HeapScope scope;
  const quarn_profile::QueryReport answer = quarn_profile::query(report, question);
  const std::uint64_t peak = scope.peak_bytes();
  const auto matched = static_cast<double>(answer.matched_sample_count);
  state.counters["matched"] = matched;
  state.counters["heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["heap_B/match"] = matched == 0 ? 0.0 : static_cast<double>(peak) / matched;
}

}  // namespace quarn_bench
