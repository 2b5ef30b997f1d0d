// The compact profile file (.qprof) on the generated profile of one million
// samples: its size against the JSON file of the same profile (size_ratio,
// bytes_per_sample), writing it (samples per second of the thread's CPU
// time, which includes compressing), and streaming it on one and two threads
// to runs that count and drop the tiles (samples per second of the wall
// clock, and per CPU-second of the whole process).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "profiles.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"
#include "run_query.hpp"

namespace {

constexpr std::uint64_t kSamples = 1'000'000;

class CompactFile {
 public:
  CompactFile()
      : path_(std::filesystem::temp_directory_path() /
              ("quarn-bench-compact-" + std::to_string(::getpid()) + ".qprof")) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.exceptions(std::ios::badbit | std::ios::failbit);
    quarn_package::write_compact_profile(out, quarn_bench::profile(kSamples));
  }
  ~CompactFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  CompactFile(const CompactFile&) = delete;
  CompactFile& operator=(const CompactFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& compact_file() {
  static const CompactFile file;
  return file.path();
}

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Counts and drops nothing but its own bytes: the tiles stay with the reader.
class CountingRun final : public quarn_package::TileRun {
 public:
  void add(std::span<quarn_package::TileProfile> tiles) override {
    for (const quarn_package::TileProfile& tile : tiles) samples += tile.samples.size();
  }
  std::uint64_t samples = 0;
};

void bench_write_compact(benchmark::State& state) {
  const quarn_package::ProfileReport& report = quarn_bench::profile(kSamples);
  double total = 0;
  std::size_t compact_bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    const double started = quarn_bench::thread_cpu_seconds();
    quarn_package::write_compact_profile(out, report);
    const double seconds = quarn_bench::thread_cpu_seconds() - started;
    compact_bytes = out.str().size();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  std::ostringstream json;
  quarn_package::write_profile(json, report);
  const auto samples = static_cast<double>(kSamples * state.iterations());
  state.counters["samples/s"] = total > 0 ? samples / total : 0;
  state.counters["size_ratio"] = static_cast<double>(compact_bytes) / static_cast<double>(json.str().size());
  state.counters["bytes_per_sample"] = static_cast<double>(compact_bytes) / static_cast<double>(kSamples);
}
BENCHMARK(bench_write_compact)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void bench_stream_compact(benchmark::State& state) {
  const std::filesystem::path& path = compact_file();
  const auto threads = static_cast<unsigned>(state.range(0));
  double total = 0;
  double cpu_total = 0;
  for (auto _ : state) {
    std::vector<CountingRun> runs(threads);
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = process_cpu_seconds();
    const quarn_package::StreamedProfile streamed = quarn_package::stream_profile(
        path, path.string(), {.threads = threads},
        [&](std::size_t index, std::uint64_t) -> quarn_package::TileRun& { return runs[index]; });
    benchmark::DoNotOptimize(streamed);
    cpu_total += process_cpu_seconds() - cpu_started;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const auto samples = static_cast<double>(kSamples * state.iterations());
  state.counters["samples/s"] = total > 0 ? samples / total : 0;
  state.counters["cpu_samples/s"] = cpu_total > 0 ? samples / cpu_total : 0;
}
BENCHMARK(bench_stream_compact)->Arg(1)->Arg(2)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
