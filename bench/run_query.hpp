// The measured loop shared by every query benchmark: runs one query on the
// profile whose sample count is the benchmark's argument and reports its cost
// per sample, its ratio to the floor and the memory it used.
//
//   void bench_phase(benchmark::State& state) {
//     quarn_bench::run_query(state, {.group_by = quarn_profile::GroupBy::Phase});
//   }
//   BENCHMARK(bench_phase)->Apply(quarn_bench::on_profile_sizes);
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "quarn_profile/query.hpp"

namespace quarn_bench {

// Returns the CPU time of the calling thread in seconds. The benchmarks time
// with it rather than the wall clock, which counts the time that other
// processes on a shared machine hold the core.
double thread_cpu_seconds();

// Returns the CPU time of the calling thread that `work` takes, in seconds.
double cpu_seconds_of(const std::function<void()>& work);

// Returns the median of `values` (the upper middle one of an even count).
double median(std::vector<double> values);

// Runs the benchmark on the profiles of 1 and 10 million samples, for at
// least 2 seconds each, with the time that run_query measures itself.
void on_profile_sizes(benchmark::internal::Benchmark* benchmark);

// Times `question` once per iteration and sets the counters: ns/sample,
// samples/s, x_floor (the median over iterations of its cost over that of a floor scan run just
// before it), matched (samples that passed the filters), heap_MiB (the peak heap of one call
// through operator new, result included), rss_MiB (the peak growth of resident memory in one call:
// heap and the engine's mapped working memory, result included) and
// rss_B/match.
void run_query(benchmark::State& state, const quarn_profile::Query& question);

// Sets x_unlisted: the median, over several rounds that run both queries
// back to back, of the cost of `question` over that of `unlisted`, the same
// query without its listing. Paired rounds keep the figure steady on a
// machine whose load changes between benchmarks.
void compare_with_unlisted(benchmark::State& state, const quarn_profile::Query& question,
                           const quarn_profile::Query& unlisted);

// Runs `work` once untimed, then times it once per iteration, and sets
// ns/sample (the mean), samples/s and x_floor.
void run_timed(benchmark::State& state, const std::function<void()>& work);

}  // namespace quarn_bench
