// Fuzzes the profile reader with arbitrary bytes: each input either loads or
// is refused with a ProfileError whose message names the source; nothing
// else may escape. The input is read twice, by one thread through the usual
// window and split between threads at every tile start through a window of
// a few bytes, and both readings must give the same report or the same
// message. A profile that loads must write back and reload as the same
// report, and writing that again must give the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"
#include "stream_reader.hpp"

namespace {

constexpr std::string_view kSource = "fuzz-input.json";

[[noreturn]] void fail(const char* problem, const std::string& detail) {
  std::fprintf(stderr, "fuzz_profile_load: %s\n%s\n", problem, detail.c_str());
  std::abort();
}

std::string written(const quarn_package::ProfileReport& report) {
  std::ostringstream out;
  quarn_package::write_profile(out, report);
  return out.str();
}

class Collected final : public quarn_package::RecordTileRun {
 public:
  void add(std::span<quarn_package::TileProfile> batch) override {
    for (quarn_package::TileProfile& tile : batch) tiles.push_back(std::move(tile));
  }
  std::vector<quarn_package::TileProfile> tiles;
};

// Reads `text` split into as many ranges as `threads` allows, through a
// window of `block_size` bytes, in batches of `batch_samples`; returns the
// written report, or the message.
std::string read_split(std::string_view text, unsigned threads, std::size_t block_size,
                       std::size_t batch_samples) {
  std::vector<std::unique_ptr<Collected>> runs;
  try {
    const quarn_package::StreamedProfile streamed = quarn_package::detail::stream_text(
        text, kSource, {.threads = threads, .batch_samples = batch_samples},
        [&](std::size_t, std::uint64_t) -> quarn_package::TileRun& {
          return *runs.emplace_back(std::make_unique<Collected>());
        },
        {.parallel_from = 1, .block_size = block_size});
    quarn_package::ProfileReport report{.clock_hz = streamed.clock_hz};
    for (const auto& run : runs) {
      for (auto& tile : run->tiles) report.tiles.push_back(std::move(tile));
    }
    return written(report);
  } catch (const quarn_package::ProfileError& error) {
    return error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The split reading's sizes come from the input's size, so that the
  // corpus keeps its meaning.
  const std::string split =
      read_split(text, 2 + static_cast<unsigned>(size % 4), 1 + size % 37, 1 + size % 3);
  quarn_package::ProfileReport report;
  try {
    report = quarn_package::parse_profile(text, kSource);
  } catch (const quarn_package::ProfileError& error) {
    const std::string_view message = error.what();
    if (message.substr(0, kSource.size() + 2) != std::string(kSource) + ": ") {
      fail("the error message does not start with the source name", std::string(message));
    }
    if (split != message)
      fail("the split reading gives another message", std::string(message) + "\n" + split);
    return 0;
  }

  const std::string first = written(report);
  if (split != first) fail("the split reading gives another report", first + "\n" + split);
  quarn_package::ProfileReport reloaded;
  try {
    reloaded = quarn_package::parse_profile(first, "written.json");
  } catch (const quarn_package::ProfileError& error) {
    fail("a written profile does not load", error.what() + std::string("\n") + first);
  }
  if (!(reloaded == report)) fail("the reloaded profile differs from the loaded one", first);
  if (written(reloaded) != first) fail("writing the reloaded profile gives other text", first);
  return 0;
}
