// The engine against the least a query over columns can do, and the records
// entry against the least a query over records can do, each as a ratio of
// runs made in turn in one process (the median over rounds), on the realistic
// shape unless QUARN_BENCH_SHAPE says otherwise.
//
// x_kernel_floor: a question on columns over a bare pass that reads the start,
// end, kernel, phase and epoch columns and sums the durations per kernel.
// x_record_scan: a question on records over a bare scan of the records
// (floor_scan). x_default: a question over the default query on the same entry.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "profiles.hpp"
#include "quarn_package/profile_columns.hpp"
#include "run_query.hpp"

namespace {

// Converts the generated profile once for each sample count and keeps it until the process ends,
// so the returned reference stays valid and later benchmarks of that size skip the conversion.
const quarn_package::ProfileColumns& columns_of(std::uint64_t samples) {
  static std::map<std::uint64_t, std::unique_ptr<quarn_package::ProfileColumns>> built;
  auto& slot = built[samples];
  if (!slot) {
    slot = std::make_unique<quarn_package::ProfileColumns>(
        quarn_package::to_columns(quarn_bench::profile(samples)));
  }
  return *slot;
}

// Reads the five columns that the default query reads and sums the durations
// per kernel number; the phases and epochs go into a checksum.
std::uint64_t kernel_sum_floor(const quarn_package::ProfileColumns& columns,
                               std::vector<std::uint64_t>& sums) {
  // Kernel numbers index the profile's text pool, so one slot for each text covers them all. The
  // caller passes the same vector each time, which saves allocating it again.
  sums.assign(columns.text_count(), 0);
  std::uint64_t longest_end = 0;
  std::uint64_t phases = 0;
  for (std::size_t index = 0; index < columns.tile_count(); ++index) {
    const quarn_package::TileColumns tile = columns.tile(index);
    if (tile.size() == 0) continue;
    // Offsets are measured from the tile's first start, so an empty tile has to be skipped before
    // this read.
    const std::uint32_t base = tile.start_cycle[0];
    for (std::size_t row = 0; row < tile.size(); ++row) {
      // The difference is taken in 32 bits and only then widened, so a counter that wraps still
      // gives the right offset: a base of 0xfffffffb and a start of 5 give 10.
      const std::uint64_t offset = static_cast<std::uint32_t>(tile.start_cycle[row] - base);
      const std::uint32_t duration = tile.end_cycle[row] - tile.start_cycle[row];
      // Added in 64 bits, as offset and duration together can pass 2^32.
      longest_end = std::max(longest_end, offset + duration);
      sums[tile.kernel[row]] += duration;
      phases += tile.phase[row] ^ tile.epoch[row];
    }
  }
  // Folds every result into the return value, so that none of the column reads can be optimised
  // away.
  std::uint64_t checksum = longest_end ^ phases;
  for (const std::uint64_t sum : sums) checksum += sum;
  return checksum;
}

// Counts the CPU time of the calling thread, so waiting is left out, and so is work done on other
// threads.
double seconds_of(const std::function<void()>& work) {
  const double start = quarn_bench::thread_cpu_seconds();
  work();
  return quarn_bench::thread_cpu_seconds() - start;
}

// Takes a copy because nth_element reorders it. Seven values give the one at index 3 in sorted
// order; an even count gives the upper of the two in the middle. The list must not be empty.
double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// An odd number, so the median is a ratio that was really measured.
constexpr int kRounds = 7;

// Times the floor, the question and the default query one after another in each round and divides
// within the round, so a slow spell of the machine tends to affect both sides of a ratio. The
// median then discards stray rounds.
void on_columns(benchmark::State& state, const quarn_profile::Query& question) {
  const auto samples = static_cast<std::uint64_t>(state.range(0));
  const quarn_package::ProfileColumns& columns = columns_of(samples);
  std::vector<std::uint64_t> sums;
  const auto ask = [&](const quarn_profile::Query& asked) {
    quarn_profile::QueryReport answer = quarn_profile::query(columns, asked);
    benchmark::DoNotOptimize(answer);
  };
  // An untimed run first, so that first-use costs do not fall on round one.
  ask(question);
  std::vector<double> to_floor;
  std::vector<double> to_default;
  double total = 0.0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double floor =
          seconds_of([&] { benchmark::DoNotOptimize(kernel_sum_floor(columns, sums)); });
      const double asked = seconds_of([&] { ask(question); });
      const double default_query = seconds_of([&] { ask({}); });
      total += asked;
      // The lower limit of a nanosecond keeps a reading of zero from becoming a division by zero.
      to_floor.push_back(asked / std::max(floor, 1e-9));
      to_default.push_back(asked / std::max(default_query, 1e-9));
    }
    // The reported time is the sum of the seven runs of the question, without the floor or the
    // default query. The total is never reset, which fits the single iteration set at
    // registration.
    state.SetIterationTime(total);
  }
  // The ratio list has one entry for each run of the question, so its size is the number of runs:
  // 0.7 seconds over 7 runs of 10,000,000 samples is 10 ns a sample.
  const double ns_per_sample = total * 1e9 / static_cast<double>(to_floor.size()) /
                               static_cast<double>(columns.sample_count());
  state.counters["ns/sample"] = ns_per_sample;
  state.counters["x_kernel_floor"] = median(to_floor);
  state.counters["x_default"] = median(to_default);
  // Asks the question once more, outside the timing, just to read how many samples matched.
  state.counters["matched"] =
      static_cast<double>(quarn_profile::query(columns, question).matched_sample_count);
}

// The counterpart of on_columns for records: the same rounds and guards, with floor_scan over the
// report as the lower bound. Its time for one sample is divided by the generator's sample count.
void on_records(benchmark::State& state, const quarn_profile::Query& question) {
  const auto samples = static_cast<std::uint64_t>(state.range(0));
  const quarn_package::ProfileReport& report = quarn_bench::profile(samples);
  const auto ask = [&](const quarn_profile::Query& asked) {
    quarn_profile::QueryReport answer = quarn_profile::query(report, asked);
    benchmark::DoNotOptimize(answer);
  };
  ask(question);
  std::vector<double> to_scan;
  std::vector<double> to_default;
  double total = 0.0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double scan =
          seconds_of([&] { benchmark::DoNotOptimize(quarn_bench::floor_scan(report)); });
      const double asked = seconds_of([&] { ask(question); });
      const double default_query = seconds_of([&] { ask({}); });
      total += asked;
      to_scan.push_back(asked / std::max(scan, 1e-9));
      to_default.push_back(asked / std::max(default_query, 1e-9));
    }
    state.SetIterationTime(total);
  }
  const double ns_per_sample = total * 1e9 / static_cast<double>(to_scan.size()) /
                               static_cast<double>(quarn_bench::sample_count(samples));
  state.counters["ns/sample"] = ns_per_sample;
  state.counters["x_record_scan"] = median(to_scan);
  state.counters["x_default"] = median(to_default);
}

// Manual time makes the framework report what the runner sets, and one iteration is enough because
// the runner repeats the work itself.
void on_ten_million(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("samples")
      ->Arg(10'000'000)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

void on_one_million(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("samples")->Arg(1'000'000)->UseManualTime()->Iterations(1)->Unit(
      benchmark::kMillisecond);
}

const quarn_bench::ProfileFacts& facts(const benchmark::State& state) {
  return quarn_bench::profile_facts(static_cast<std::uint64_t>(state.range(0)));
}

// A window over the first hundredth of the longest timeline.
quarn_profile::Query first_hundredth(const benchmark::State& state) {
  // Whole-number division, so a span of 12,345 cycles gives a window end of 123. The other fields
  // keep their defaults, so the end of the window is the only limit set.
  return {.window_to = facts(state).span_cycles / 100};
}

void bench_floor_columns_default(benchmark::State& state) {
  on_columns(state, {});
}
BENCHMARK(bench_floor_columns_default)->Apply(on_ten_million);

void bench_floor_columns_phase(benchmark::State& state) {
  on_columns(state, {.group_by = quarn_profile::GroupBy::Phase});
}
BENCHMARK(bench_floor_columns_phase)->Apply(on_ten_million);

void bench_floor_columns_tile(benchmark::State& state) {
  on_columns(state, {.group_by = quarn_profile::GroupBy::Tile});
}
BENCHMARK(bench_floor_columns_tile)->Apply(on_ten_million);

void bench_floor_columns_operation(benchmark::State& state) {
  on_columns(state, {.group_by = quarn_profile::GroupBy::Operation});
}
BENCHMARK(bench_floor_columns_operation)->Apply(on_ten_million);

void bench_floor_columns_metadata(benchmark::State& state) {
  // Grouping by metadata also needs the name to group on, which is taken from the facts about the
  // generated profile.
  on_columns(state, {.group_by = quarn_profile::GroupBy::Metadata,
                     .group_metadata = facts(state).metadata_name});
}
BENCHMARK(bench_floor_columns_metadata)->Apply(on_ten_million);

void bench_floor_columns_kernel_filter(benchmark::State& state) {
  on_columns(state, {.kernel = facts(state).kernel});
}
BENCHMARK(bench_floor_columns_kernel_filter)->Apply(on_ten_million);

void bench_floor_columns_window(benchmark::State& state) {
  on_columns(state, first_hundredth(state));
}
BENCHMARK(bench_floor_columns_window)->Apply(on_ten_million);

void bench_floor_columns_listing(benchmark::State& state) {
  on_columns(state, {.sample_limit = 100'000});
}
BENCHMARK(bench_floor_columns_listing)->Apply(on_ten_million);

void bench_floor_records_default(benchmark::State& state) {
  on_records(state, {});
}
// Applied twice, so this benchmark runs at both sizes, while the other two on records run at one
// million only.
BENCHMARK(bench_floor_records_default)->Apply(on_one_million)->Apply(on_ten_million);

void bench_floor_records_kernel_filter(benchmark::State& state) {
  on_records(state, {.kernel = facts(state).kernel});
}
BENCHMARK(bench_floor_records_kernel_filter)->Apply(on_one_million);

void bench_floor_records_listing(benchmark::State& state) {
  on_records(state, {.sample_limit = 100'000});
}
BENCHMARK(bench_floor_records_listing)->Apply(on_one_million);

}  // namespace
