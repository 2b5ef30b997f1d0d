// Fuzzes the compact profile reader with arbitrary bytes: each input either
// loads or is refused with a ProfileError whose message names the source;
// nothing else may escape. The input is read in order (as from a pipe) and
// from any offset on several threads; both must agree, and a profile that
// loads must write back to the very same bytes' meaning: the same report.
//
// Random bytes rarely pass a checksum, so when the first byte is odd the
// rest is taken as a file whose checksums are recomputed first, block by
// block, which lets the fuzzer reach the decompression and the decoding of
// chunks and of the index. The seeds hold files of both format versions;
// those named "-stored" keep each block's bytes uncompressed inside its
// zstd frame (raw zstd blocks), so that a changed byte reaches the chunk
// decoder's blocks and lengths directly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "compact_format.hpp"
#include "compact_repair.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"
#include "stream_reader.hpp"

namespace {

namespace compact = quarn_package::detail::compact;

constexpr std::string_view kSource = "fuzz-input.qprof";

[[noreturn]] void fail(const char* problem, const std::string& detail) {
  std::fprintf(stderr, "fuzz_compact_load: %s\n%s\n", problem, detail.c_str());
  std::abort();
}

using quarn_fuzz::repair;

class Collected final : public quarn_package::RecordTileRun {
 public:
  void add(std::span<quarn_package::TileProfile> batch) override {
    for (quarn_package::TileProfile& tile : batch) tiles.push_back(std::move(tile));
  }
  std::vector<quarn_package::TileProfile> tiles;
};

// Reads the bytes from any offset on `threads` threads; returns the report, or the message.
std::optional<quarn_package::ProfileReport> read_split(std::string_view bytes, unsigned threads,
                                                       std::string& message) {
  std::vector<std::unique_ptr<Collected>> runs;
  try {
    const quarn_package::StreamedProfile streamed = quarn_package::detail::stream_text(
        bytes, kSource, {.threads = threads, .batch_samples = 3},
        [&](std::size_t, std::uint64_t) -> quarn_package::TileRun& {
          return *runs.emplace_back(std::make_unique<Collected>());
        });
    quarn_package::ProfileReport report{.clock_hz = streamed.clock_hz};
    for (const auto& run : runs) {
      for (auto& tile : run->tiles) report.tiles.push_back(std::move(tile));
    }
    return report;
  } catch (const quarn_package::ProfileError& error) {
    message = error.what();
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1U) != 0) repair(bytes);

  std::string split_message;
  const std::optional<quarn_package::ProfileReport> split =
      read_split(bytes, 1 + data[0] % 4U, split_message);
  quarn_package::ProfileReport report;
  try {
    std::istringstream in(bytes);
    report = quarn_package::read_profile(in, kSource);
  } catch (const quarn_package::ProfileError& error) {
    const std::string message = error.what();
    if (message.rfind(std::string(kSource) + ": ", 0) != 0)
      fail("the message does not start with the source", message);
    if (split) fail("read in order, the input is refused; from any offset, it loads", message);
    return 0;
  }
  if (!split) fail("read in order, the input loads; from any offset, it is refused", split_message);
  if (!(*split == report)) fail("the two readings give different reports", "");
  std::ostringstream written;
  try {
    quarn_package::write_compact_profile(written, report);
  } catch (const std::invalid_argument& error) {
    fail("a loaded profile cannot be written", error.what());
  }
  std::istringstream again(written.str());
  if (!(quarn_package::read_profile(again, "written.qprof") == report))
    fail("a written profile reads back otherwise", "");
  return 0;
}
