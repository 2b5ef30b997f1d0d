// Every sample matches; each grouping other than the default one.
#include "run_query.hpp"

namespace {

using quarn_profile::GroupBy;

void bench_group_by_tile(benchmark::State& state) {
  // Only group_by is set; the other Query fields keep their defaults, so no filter or window
  // narrows the samples.
  quarn_bench::run_query(state, {.group_by = GroupBy::Tile});
}
BENCHMARK(bench_group_by_tile)->Apply(quarn_bench::on_profile_sizes);

void bench_group_by_phase(benchmark::State& state) {
  quarn_bench::run_query(state, {.group_by = GroupBy::Phase});
}
BENCHMARK(bench_group_by_phase)->Apply(quarn_bench::on_profile_sizes);

void bench_group_by_operation(benchmark::State& state) {
  quarn_bench::run_query(state, {.group_by = GroupBy::Operation});
}
// on_profile_sizes supplies the sample count that benchmarks read as state.range(0), so the
// registration needs it.
BENCHMARK(bench_group_by_operation)->Apply(quarn_bench::on_profile_sizes);

void bench_group_by_kind(benchmark::State& state) {
  // Unlike GroupBy::Metadata, this grouping is asked without a group_metadata name.
  quarn_bench::run_query(state, {.group_by = GroupBy::Kind});
}
BENCHMARK(bench_group_by_kind)->Apply(quarn_bench::on_profile_sizes);

}  // namespace
