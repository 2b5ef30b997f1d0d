// The whole-profile entry points, on top of the streaming reader: every run
// collects its tiles, and the runs are joined in order.
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"
#include "stream_reader.hpp"

namespace quarn_package {
namespace {

class CollectedRun final : public RecordTileRun {
 public:
  void add(std::span<TileProfile> tiles) override {
    tiles_.insert(tiles_.end(), std::make_move_iterator(tiles.begin()),
                  std::make_move_iterator(tiles.end()));
  }
  std::vector<TileProfile>& tiles() noexcept { return tiles_; }

 private:
  std::vector<TileProfile> tiles_;
};

// Collects the tiles of one run as columns.
class CollectedColumns final : public ColumnTileRun {
 public:
  void add_columns(const ProfileColumns& tiles) override { columns_.append(tiles); }
  ProfileColumns& columns() noexcept { return columns_; }

 private:
  ProfileColumns columns_;
};

// Runs `read` with an OpenRun that collects every run, and joins them.
template <class Read>
ProfileReport collect(Read&& read) {
  std::vector<std::unique_ptr<CollectedRun>> runs;
  const StreamedProfile streamed = read([&](std::size_t index, std::uint64_t) -> TileRun& {
    if (runs.size() <= index) runs.resize(index + 1);
    runs[index] = std::make_unique<CollectedRun>();
    return *runs[index];
  });
  ProfileReport report{.clock_hz = streamed.clock_hz};
  if (runs.size() == 1) {
    report.tiles = std::move(runs[0]->tiles());
    return report;
  }
  report.tiles.reserve(streamed.tile_count);
  for (const auto& run : runs) {
    report.tiles.insert(report.tiles.end(), std::make_move_iterator(run->tiles().begin()),
                        std::make_move_iterator(run->tiles().end()));
  }
  return report;
}

}  // namespace

ProfileReport parse_profile(std::string_view json, std::string_view source) {
  return collect(
      [&](const OpenRun& open_run) { return detail::stream_text(json, source, {}, open_run); });
}

ProfileReport load_profile(const std::filesystem::path& path) {
  const std::string source = path.string();
  // A second thread pays off on large files when the machine has a core for it.
  const StreamOptions options{.threads = std::thread::hardware_concurrency() >= 2 ? 2u : 1u};
  return collect([&](const OpenRun& open_run) {
    return detail::stream_file(path, source, options, open_run);
  });
}

ProfileColumns load_profile_columns(const std::filesystem::path& path) {
  const std::string source = path.string();
  const StreamOptions options{.threads = std::thread::hardware_concurrency() >= 2 ? 2u : 1u};
  std::vector<std::unique_ptr<CollectedColumns>> runs;
  const StreamedProfile streamed =
      detail::stream_file(path, source, options, [&](std::size_t index, std::uint64_t) -> TileRun& {
        if (runs.size() <= index) runs.resize(index + 1);
        runs[index] = std::make_unique<CollectedColumns>();
        return *runs[index];
      });
  ProfileColumns columns(streamed.clock_hz);
  if (runs.empty()) return columns;
  // The first run's columns become the profile's, and each later run is appended a column at a
  // time, each freed once taken: the memory at the peak is about the profile's own.
  columns = std::move(runs[0]->columns());
  columns.set_clock_hz(streamed.clock_hz);
  runs[0].reset();
  for (std::size_t index = 1; index < runs.size(); ++index) {
    columns.append(std::move(runs[index]->columns()));
    runs[index].reset();
  }
  return columns;
}

ProfileReport read_profile(std::istream& in, std::string_view source) {
  return collect([&](const OpenRun& open_run) { return stream_profile(in, source, {}, open_run); });
}

}  // namespace quarn_package
