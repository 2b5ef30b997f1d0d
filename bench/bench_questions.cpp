// The questions past the first answer: a window that keeps about 1% of the
// samples (against the floor, a bare scan), clipped or not, groups by a
// metadata name, and the default query asking eight percentiles and a
// histogram (against the default query).
#include "profiles.hpp"
#include "run_query.hpp"

namespace {

const quarn_bench::ProfileFacts& facts(const benchmark::State& state) {
  return quarn_bench::profile_facts(static_cast<std::uint64_t>(state.range(0)));
}

// The last hundredth of the longest timeline.
quarn_profile::Query last_hundredth(const benchmark::State& state, bool clip) {
  const std::uint64_t span = facts(state).span_cycles;
  return {.window_from = span - span / 100, .clip = clip};
}

void bench_window_rejecting_most(benchmark::State& state) {
  quarn_bench::run_query(state, last_hundredth(state, false));
}
BENCHMARK(bench_window_rejecting_most)->Apply(quarn_bench::on_profile_sizes);

void bench_window_clipped(benchmark::State& state) {
  quarn_bench::run_query(state, last_hundredth(state, true));
}
BENCHMARK(bench_window_clipped)->Apply(quarn_bench::on_profile_sizes);

void bench_group_by_metadata(benchmark::State& state) {
  quarn_bench::run_query(state, {.group_by = quarn_profile::GroupBy::Metadata,
                                 .group_metadata = facts(state).metadata_name});
}
BENCHMARK(bench_group_by_metadata)->Apply(quarn_bench::on_profile_sizes);

void bench_percentiles_and_histogram(benchmark::State& state) {
  quarn_bench::run_query(
      state, {.percentiles = {1'000, 10'000, 50'000, 90'000, 95'000, 99'000, 99'900, 100'000},
              .histogram = true});
}
BENCHMARK(bench_percentiles_and_histogram)->Apply(quarn_bench::on_profile_sizes);

}  // namespace
