// Filters that keep a share of the samples, and one that keeps none: the cost
// of rejecting a sample.
#include "profiles.hpp"
#include "run_query.hpp"

namespace {

const quarn_bench::ProfileFacts& facts(const benchmark::State& state) {
  return quarn_bench::profile_facts(static_cast<std::uint64_t>(state.range(0)));
}

void bench_kernel_filter(benchmark::State& state) {
  quarn_bench::run_query(state, {.kernel = facts(state).kernel});
}
BENCHMARK(bench_kernel_filter)->Apply(quarn_bench::on_profile_sizes);

void bench_metadata_filter(benchmark::State& state) {
  const quarn_bench::ProfileFacts& known = facts(state);
  quarn_bench::run_query(
      state, {.metadata = {{.name = known.metadata_name, .value = known.metadata_value}}});
}
BENCHMARK(bench_metadata_filter)->Apply(quarn_bench::on_profile_sizes);

// The middle of the longest timeline: at most one sample per tile runs then.
void bench_at_offset(benchmark::State& state) {
  quarn_bench::run_query(state, {.at_offset = facts(state).span_cycles / 2});
}
BENCHMARK(bench_at_offset)->Apply(quarn_bench::on_profile_sizes);

void bench_matches_nothing(benchmark::State& state) {
  quarn_bench::run_query(state, {.kernel = "no kernel of this name"});
  if (state.counters["matched"] != 0.0) state.SkipWithError("the query matched samples");
}
BENCHMARK(bench_matches_nothing)->Apply(quarn_bench::on_profile_sizes);

}  // namespace
