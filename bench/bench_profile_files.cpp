// Writing and loading a profile file: the generated profile of one million
// samples (about 230 MB of JSON). Writing is timed by the thread's CPU time,
// which includes the kernel's work of faulting in fresh memory; MB/s counts
// the file's bytes per second of that time. Loading may read with a second
// thread, so it is timed by the wall clock (MB/s) and by the CPU time of the
// whole process (cpu_MB/s, the file's bytes per CPU-second of all threads):
// the first is what a person waits, the second what the load costs, and it
// stays fair when other processes hold a core.
//
// Streaming a profile file hands its tiles to runs that count and drop them;
// its peak resident growth (rss_MiB) is the reading's own memory, which
// stays with its batches and read windows whatever the file's size.
//
// The compact form (.qprof) of the same profile: its size against the JSON
// file (size_ratio, bytes_per_sample), writing it (samples per second of the
// thread's CPU time, compression included), and streaming it on one and two
// threads to counting runs (samples per second of the wall clock, and per
// CPU-second of the whole process).
//
// The benchmark process uses glibc's malloc as configured by its environment;
// the quarn-profile command backs its heap with huge pages, which this does
// only with GLIBC_TUNABLES=glibc.malloc.hugetlb=1.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "profiles.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"
#include "resident_memory.hpp"
#include "run_query.hpp"

namespace {

constexpr std::uint64_t kSamples = 1'000'000;

// A file in the temporary directory, removed when the run ends.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& suffix = ".json")
      : path_(std::filesystem::temp_directory_path() /
              ("quarn-bench-profile-" + std::to_string(::getpid()) + suffix)) {}
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const quarn_package::ProfileReport& report) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.exceptions(std::ios::badbit | std::ios::failbit);
  quarn_package::write_profile(out, report);
  out.close();
}

// Returns the profile file, written on first use and kept for the run.
const std::filesystem::path& profile_file() {
  static const TemporaryFile file;
  static const bool written = (write_file(file.path(), quarn_bench::profile(kSamples)), true);
  (void)written;
  return file.path();
}

double rate(benchmark::State& state, double bytes, double seconds) {
  return seconds > 0 ? bytes * static_cast<double>(state.iterations()) / seconds / 1e6 : 0;
}

void set_rate(benchmark::State& state, double bytes, double seconds) {
  state.counters["MB/s"] = rate(state, bytes, seconds);
  state.counters["file_MB"] = bytes / 1e6;
}

// Returns the CPU time of all threads of the process in seconds.
double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void bench_write_profile(benchmark::State& state) {
  const quarn_package::ProfileReport& report = quarn_bench::profile(kSamples);
  const std::filesystem::path& path = profile_file();
  double total = 0;
  for (auto _ : state) {
    const double started = quarn_bench::thread_cpu_seconds();
    write_file(path, report);
    const double seconds = quarn_bench::thread_cpu_seconds() - started;
    state.SetIterationTime(seconds);
    total += seconds;
  }
  set_rate(state, static_cast<double>(std::filesystem::file_size(path)), total);
}
BENCHMARK(bench_write_profile)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void bench_load_profile(benchmark::State& state) {
  const std::filesystem::path& path = profile_file();
  double total = 0;
  double cpu_total = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = process_cpu_seconds();
    quarn_package::ProfileReport report = quarn_package::load_profile(path);
    benchmark::DoNotOptimize(report);
    const double cpu_seconds = process_cpu_seconds() - cpu_started;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    total += seconds;
    cpu_total += cpu_seconds;
  }
  const auto bytes = static_cast<double>(std::filesystem::file_size(path));
  set_rate(state, bytes, total);
  state.counters["cpu_MB/s"] = rate(state, bytes, cpu_total);
}
BENCHMARK(bench_load_profile)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// Counts the samples it is handed and lets the reader reuse the tiles.
class CountingRun final : public quarn_package::RecordTileRun {
 public:
  void add(std::span<quarn_package::TileProfile> tiles) override {
    for (const quarn_package::TileProfile& tile : tiles) samples += tile.samples.size();
  }
  std::uint64_t samples = 0;
};

void bench_stream_profile(benchmark::State& state) {
  const std::filesystem::path& path = profile_file();
  const auto threads = static_cast<unsigned>(state.range(0));
  double total = 0;
  double cpu_total = 0;
  std::uint64_t resident_peak = 0;
  for (auto _ : state) {
    std::vector<CountingRun> runs(threads);
    const quarn_bench::ResidentScope resident;
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = process_cpu_seconds();
    const quarn_package::StreamedProfile streamed = quarn_package::stream_profile(
        path, path.string(), {.threads = threads},
        [&](std::size_t index, std::uint64_t) -> quarn_package::TileRun& { return runs[index]; });
    benchmark::DoNotOptimize(streamed);
    const double cpu_seconds = process_cpu_seconds() - cpu_started;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    resident_peak = std::max(resident_peak, resident.peak_growth_bytes());
    state.SetIterationTime(seconds);
    total += seconds;
    cpu_total += cpu_seconds;
  }
  const auto bytes = static_cast<double>(std::filesystem::file_size(path));
  set_rate(state, bytes, total);
  state.counters["cpu_MB/s"] = rate(state, bytes, cpu_total);
  state.counters["rss_MiB"] = static_cast<double>(resident_peak) / (1 << 20);
}
BENCHMARK(bench_stream_profile)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// Returns the compact file of the profile, written on first use and kept for the run.
const std::filesystem::path& compact_file() {
  static const TemporaryFile file(".qprof");
  static const bool written = [] {
    std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
    out.exceptions(std::ios::badbit | std::ios::failbit);
    quarn_package::write_compact_profile(out, quarn_bench::profile(kSamples));
    return true;
  }();
  (void)written;
  return file.path();
}

// Arguments: zstd's level, and the feed: 0 for write_compact_profile (which checks every
// text before its first byte), 1 for CompactProfileWriter fed a tile at a
// time (which checks each tile as it takes it), as the command's convert and
// generate write, or 2 for write_compact_profile of the profile's columns
// (which checks each text of the pool once).
void bench_write_compact(benchmark::State& state) {
  const quarn_package::ProfileReport& report = quarn_bench::profile(kSamples);
  const quarn_package::CompactOptions options{.compression_level =
                                                  static_cast<int>(state.range(0))};
  const bool tile_by_tile = state.range(1) == 1;
  const bool from_columns = state.range(1) == 2;
  static const quarn_package::ProfileColumns columns = quarn_package::to_columns(report);
  double total = 0;
  std::size_t compact_bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    const double started = quarn_bench::thread_cpu_seconds();
    if (from_columns) {
      quarn_package::write_compact_profile(out, columns, options);
    } else if (tile_by_tile) {
      quarn_package::CompactProfileWriter writer(out, report.clock_hz, options);
      for (const quarn_package::TileProfile& tile : report.tiles) writer.add(tile);
      writer.finish();
    } else {
      quarn_package::write_compact_profile(out, report, options);
    }
    const double seconds = quarn_bench::thread_cpu_seconds() - started;
    compact_bytes = out.str().size();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double samples = static_cast<double>(kSamples) * static_cast<double>(state.iterations());
  state.counters["samples/s"] = total > 0 ? samples / total : 0;
  state.counters["size_ratio"] = static_cast<double>(compact_bytes) /
                                 static_cast<double>(std::filesystem::file_size(profile_file()));
  state.counters["bytes_per_sample"] =
      static_cast<double>(compact_bytes) / static_cast<double>(kSamples);
}
BENCHMARK(bench_write_compact)
    ->ArgNames({"level", "feed"})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({1, 1})
    ->Args({3, 2})
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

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
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double samples = static_cast<double>(kSamples) * static_cast<double>(state.iterations());
  state.counters["samples/s"] = total > 0 ? samples / total : 0;
  state.counters["cpu_samples/s"] = cpu_total > 0 ? samples / cpu_total : 0;
}
BENCHMARK(bench_stream_compact)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
