// The floor: a bare scan that places every sample on its tile's timeline, the
// least that any query does. Its x_floor is 1 up to the noise between runs.
#include "profiles.hpp"
#include "run_query.hpp"

namespace {

void bench_floor(benchmark::State& state) {
  const quarn_package::ProfileReport& report =
      quarn_bench::profile(static_cast<std::uint64_t>(state.range(0)));
  quarn_bench::run_timed(state, [&] { benchmark::DoNotOptimize(quarn_bench::floor_scan(report)); });
}
BENCHMARK(bench_floor)->Apply(quarn_bench::on_profile_sizes);

}  // namespace
