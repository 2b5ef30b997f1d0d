// The default query with a listing of the longest samples. x_unlisted is what
// the listing adds: its cost over the same query without one, run in turns.
#include "run_query.hpp"

namespace {

void bench_sample_limit_10(benchmark::State& state) {
  quarn_bench::run_query(state, {.sample_limit = 10});
  quarn_bench::compare_with_unlisted(state, {.sample_limit = 10}, {});
}
BENCHMARK(bench_sample_limit_10)->Apply(quarn_bench::on_profile_sizes);

void bench_sample_limit_100000(benchmark::State& state) {
  quarn_bench::run_query(state, {.sample_limit = 100'000});
  quarn_bench::compare_with_unlisted(state, {.sample_limit = 100'000}, {});
}
BENCHMARK(bench_sample_limit_100000)->Apply(quarn_bench::on_profile_sizes);

}  // namespace
