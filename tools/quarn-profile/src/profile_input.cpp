#include "profile_input.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "quarn_package/profile_json.hpp"

namespace quarn_cli {
namespace {

// Files below this size load in well under a second: no progress for them.
constexpr std::uintmax_t quiet_size = 16U << 20U;

std::uint64_t count_samples(const quarn_package::ProfileReport& report) {
  std::uint64_t samples = 0;
  for (const auto& tile : report.tiles) samples += tile.samples.size();
  return samples;
}

}  // namespace

std::string profile_source_name(const std::string& argument) {
  return argument == "-" ? std::string("standard input") : argument;
}

const quarn_package::ProfileReport& load_input_profile(const std::string& argument) {
  bool show_progress = ::isatty(STDERR_FILENO) == 1;
  if (show_progress && argument != "-") {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(argument, error);
    // A file whose size is unknown is left to the loader, which names the problem.
    show_progress = !error && size >= quiet_size;
  }
  const std::string source = profile_source_name(argument);
  if (show_progress) fmt::print(stderr, "loading {}...\n", source);
  const auto started = std::chrono::steady_clock::now();

  quarn_package::ProfileReport report = argument == "-"
                                            ? quarn_package::read_profile(std::cin, source)
                                            : quarn_package::load_profile(argument);

  if (show_progress) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    fmt::print(stderr, "loaded {} samples in {:.1f} s\n", count_samples(report), elapsed.count());
  }
  // Never freed, and reachable from this static until the process ends.
  static auto* const kept = new std::deque<quarn_package::ProfileReport>();
  return kept->emplace_back(std::move(report));
}

}  // namespace quarn_cli
