// Writing and loading a profile file: the generated profile of one million
// samples (about 230 MB of JSON), timed by the thread's CPU time, which
// includes the kernel's work of faulting in fresh memory. MB/s counts the
// file's bytes per second of that time.
//
// The benchmark process uses glibc's malloc as configured by its environment;
// the quarn-profile command backs its heap with huge pages, which this does
// only with GLIBC_TUNABLES=glibc.malloc.hugetlb=1.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "profiles.hpp"
#include "quarn_package/profile_json.hpp"
#include "run_query.hpp"

namespace {

constexpr std::uint64_t kSamples = 1'000'000;

// A file in the temporary directory, removed when the run ends.
class TemporaryFile {
 public:
  TemporaryFile()
      : path_(std::filesystem::temp_directory_path() /
              ("quarn-bench-profile-" + std::to_string(::getpid()) + ".json")) {}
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

void set_rate(benchmark::State& state, double bytes, double seconds) {
  state.counters["MB/s"] = seconds > 0 ? bytes * static_cast<double>(state.iterations()) / seconds / 1e6 : 0;
  state.counters["file_MB"] = bytes / 1e6;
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
  for (auto _ : state) {
    const double started = quarn_bench::thread_cpu_seconds();
    quarn_package::ProfileReport report = quarn_package::load_profile(path);
    benchmark::DoNotOptimize(report);
    const double seconds = quarn_bench::thread_cpu_seconds() - started;
    state.SetIterationTime(seconds);
    total += seconds;
  }
  set_rate(state, static_cast<double>(std::filesystem::file_size(path)), total);
}
BENCHMARK(bench_load_profile)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
