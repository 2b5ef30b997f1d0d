// The default query with a listing of the longest samples: compare with
// bench_default_query for what the listing adds.
#include "run_query.hpp"

namespace {

void bench_sample_limit_10(benchmark::State& state) {
  quarn_bench::run_query(state, {.sample_limit = 10});
}
BENCHMARK(bench_sample_limit_10)->Apply(quarn_bench::on_profile_sizes);

void bench_sample_limit_100000(benchmark::State& state) {
  quarn_bench::run_query(state, {.sample_limit = 100'000});
}
BENCHMARK(bench_sample_limit_100000)->Apply(quarn_bench::on_profile_sizes);

}  // namespace
