// The default query: no filter, grouped by kernel, no listing.
#include "run_query.hpp"

namespace {

void bench_default_query(benchmark::State& state) {
  quarn_bench::run_query(state, {});
}
BENCHMARK(bench_default_query)->Apply(quarn_bench::on_profile_sizes);

}  // namespace
