// Measures one reading of a profile file, for scripts/bench-reading.sh, which runs it under
// /usr/bin/time -v for the peak resident memory:
//
//   quarn-bench-reading load-columns FILE      load_profile_columns
//   quarn-bench-reading load-records FILE      load_profile
//   quarn-bench-reading stream-columns FILE N  stream_profile on N threads to runs that take
//                                              columns and only count them
//   quarn-bench-reading stream-records FILE N  the same, to runs that take records
//
// It prints the samples read, the wall time and the samples per second, and its own peak
// resident memory (getrusage), one "name value" pair a line.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"

namespace {

// Counts the samples of the batches it is given as columns, and touches their starts so that
// the batch is read.
class CountColumns final : public quarn_package::ColumnTileRun {
 public:
  void add_columns(const quarn_package::ProfileColumns& tiles) override {
    samples += tiles.sample_count();
    for (const std::uint32_t start : tiles.all_samples().start_cycle) checksum += start;
  }
  std::uint64_t samples = 0;
  std::uint64_t checksum = 0;
};

// The same, for batches given as records.
class CountRecords final : public quarn_package::RecordTileRun {
 public:
  void add(std::span<quarn_package::TileProfile> tiles) override {
    for (const quarn_package::TileProfile& tile : tiles) {
      samples += tile.samples.size();
      for (const quarn_package::CycleSample& sample : tile.samples) checksum += sample.start_cycle;
    }
  }
  std::uint64_t samples = 0;
  std::uint64_t checksum = 0;
};

template <class Run>
std::uint64_t stream(const std::string& file, unsigned threads) {
  std::vector<std::unique_ptr<Run>> runs;
  quarn_package::stream_profile(file, file, {.threads = threads},
                                [&](std::size_t, std::uint64_t) -> quarn_package::TileRun& {
                                  return *runs.emplace_back(std::make_unique<Run>());
                                });
  std::uint64_t samples = 0;
  std::uint64_t checksum = 0;
  for (const auto& run : runs) {
    samples += run->samples;
    checksum += run->checksum;
  }
  std::printf("checksum %llu\n", static_cast<unsigned long long>(checksum));
  return samples;
}

int usage() {
  std::fprintf(stderr,
               "usage: quarn-bench-reading load-columns|load-records FILE\n"
               "       quarn-bench-reading stream-columns|stream-records FILE THREADS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view mode = argv[1];
  const std::string file = argv[2];
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 1;
  try {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t samples = 0;
    if (mode == "load-columns") {
      samples = quarn_package::load_profile_columns(file).sample_count();
    } else if (mode == "load-records") {
      const quarn_package::ProfileReport report = quarn_package::load_profile(file);
      for (const quarn_package::TileProfile& tile : report.tiles) samples += tile.samples.size();
    } else if (mode == "stream-columns") {
      samples = stream<CountColumns>(file, threads);
    } else if (mode == "stream-records") {
      samples = stream<CountRecords>(file, threads);
    } else {
      return usage();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage_now{};
    getrusage(RUSAGE_SELF, &usage_now);
    std::printf("samples %llu\nseconds %.3f\nsamples_per_second %.0f\npeak_rss_mb %.1f\n",
                static_cast<unsigned long long>(samples), seconds,
                static_cast<double>(samples) / seconds,
                static_cast<double>(usage_now.ru_maxrss) / 1024.0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quarn-bench-reading: %s\n", error.what());
    return 1;
  }
  return 0;
}
