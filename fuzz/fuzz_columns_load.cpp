// Fuzzes reading into columns against reading into records: arbitrary bytes, JSON or compact,
// are read by runs that take records and by runs that take columns, and both must give the same
// profile or the same message. The first byte chooses the reading: its lowest bit repairs the
// checksums of a compact file (as fuzz_compact_load does, so that decoding is reached), the
// next two the number of threads; the window and the batch size come from the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "compact_format.hpp"
#include "compact_repair.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"
#include "stream_reader.hpp"

namespace {

namespace compact = quarn_package::detail::compact;

constexpr std::string_view kSource = "fuzz-input";

[[noreturn]] void fail(const char* problem, const std::string& detail) {
  std::fprintf(stderr, "fuzz_columns_load: %s\n%s\n", problem, detail.c_str());
  std::abort();
}

using quarn_fuzz::repair;

class Records final : public quarn_package::RecordTileRun {
 public:
  void add(std::span<quarn_package::TileProfile> batch) override {
    for (quarn_package::TileProfile& tile : batch) tiles.push_back(std::move(tile));
  }
  std::vector<quarn_package::TileProfile> tiles;
};

class Columns final : public quarn_package::ColumnTileRun {
 public:
  void add_columns(const quarn_package::ProfileColumns& batch) override { columns.append(batch); }
  quarn_package::ProfileColumns columns;
};

// Reads `bytes` into runs of type Run; returns the profile as records, or the message.
template <class Run>
std::optional<quarn_package::ProfileReport> read(std::string_view bytes,
                                                 const quarn_package::StreamOptions& options,
                                                 const quarn_package::detail::ReadTuning& tuning,
                                                 std::string& message) {
  std::vector<std::unique_ptr<Run>> runs;
  try {
    const quarn_package::StreamedProfile streamed = quarn_package::detail::stream_text(
        bytes, kSource, options,
        [&](std::size_t, std::uint64_t) -> quarn_package::TileRun& {
          return *runs.emplace_back(std::make_unique<Run>());
        },
        tuning);
    quarn_package::ProfileReport report{.clock_hz = streamed.clock_hz};
    for (auto& run : runs) {
      if constexpr (std::is_same_v<Run, Records>) {
        for (auto& tile : run->tiles) report.tiles.push_back(std::move(tile));
      } else {
        for (auto& tile : quarn_package::to_records(run->columns).tiles)
          report.tiles.push_back(std::move(tile));
      }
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
  const quarn_package::StreamOptions options{.threads = 1 + ((data[0] >> 1U) & 3U),
                                             .batch_samples = 1 + size % 5};
  const quarn_package::detail::ReadTuning tuning{.parallel_from = 1, .block_size = 1 + size % 41};

  std::string records_message;
  const std::optional<quarn_package::ProfileReport> records =
      read<Records>(bytes, options, tuning, records_message);
  std::string columns_message;
  const std::optional<quarn_package::ProfileReport> columns =
      read<Columns>(bytes, options, tuning, columns_message);
  if (records.has_value() != columns.has_value()) {
    fail(records ? "records load, columns are refused" : "columns load, records are refused",
         records_message + columns_message);
  }
  if (!records) {
    if (records_message != columns_message)
      fail("the two readings give other messages", records_message + "\n" + columns_message);
    if (records_message.rfind(std::string(kSource) + ": ", 0) != 0)
      fail("the message does not start with the source", records_message);
    return 0;
  }
  if (!(*records == *columns)) fail("the two readings give other profiles", "");
  return 0;
}
