// File: quarn_package/profile_stream.hpp
//
// Streaming reading of profile files (docs/profile-format.md), JSON (plain, or
// compressed with gzip or zstd) or compact, recognised by their first bytes: the tiles are
// handed to the caller a batch at a time, so that the memory of the reading
// does not grow with the profile. A regular file may be split at tiles
// between several threads, each handing the tiles of its range, a "run" of
// consecutive tiles, to a TileRun of the caller's.
//
//   struct Count : quarn_package::RecordTileRun {
//     std::uint64_t samples = 0;
//     void add(std::span<quarn_package::TileProfile> tiles) override {
//       for (const auto& tile : tiles) samples += tile.samples.size();
//     }
//   };
//   std::vector<Count> runs(4);
//   quarn_package::stream_profile("run.json", "run.json", {.threads = 4},
//       [&](std::size_t index, std::uint64_t) -> quarn_package::TileRun& { return runs[index]; });
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"

namespace quarn_package {

// Receives the tiles of one run of consecutive tiles of a profile, a batch at a time, in order.
// A batch comes as records or as columns, whichever the reader holds: a compact file's as
// columns, a JSON file's in the form takes_columns() asks for. A run takes both forms; one that
// wants only one of them derives from RecordTileRun or ColumnTileRun, which turn the other form
// into it, so that a run taking neither does not compile.
class TileRun {
 public:
  virtual ~TileRun() = default;
  // Takes the next tiles of the run, right after those of the previous call; they may be moved
  // from.
  virtual void add(std::span<TileProfile> tiles) = 0;
  // Takes the next tiles of the run as columns whose pools hold their texts; `tiles` lives until
  // the call returns.
  virtual void add_columns(const ProfileColumns& tiles) = 0;
  // Whether the run takes columns rather than records when the reader could hand out either:
  // the JSON reader then stores each text once in the batch's pool as it reads, and no record
  // is made. False by default.
  virtual bool takes_columns() const noexcept { return false; }
  // Takes the place of the tiles of a chunk of a compact file that StreamOptions::skip_chunk
  // ruled out: they come right after those of the previous call, and are never read. Only
  // called when skip_chunk is set; by default it refuses.
  virtual void skip(const ChunkSummary& chunk);
};

// A run that takes records only: a batch read as columns reaches add() as records.
class RecordTileRun : public TileRun {
 public:
  void add_columns(const ProfileColumns& tiles) final;
};

// A run that takes columns only, and says so (takes_columns()): a batch that comes as records
// reaches add_columns() as columns.
class ColumnTileRun : public TileRun {
 public:
  void add(std::span<TileProfile> tiles) final;
  bool takes_columns() const noexcept override { return true; }
};

// What a tile weighs in a batch: its samples, and a tile without samples counts as one, so
// that a run of empty tiles still ends batches.
inline std::uint64_t batch_weight(std::uint64_t samples) noexcept {
  return samples == 0 ? 1 : samples;
}

struct StreamOptions {
  unsigned threads = 1;  // reading threads; 0 reads as 1
  // A batch ends after the tile that brings its weight (batch_weight) to this many samples;
  // a tile is never split.
  std::size_t batch_samples = std::size_t{1} << 16;
  // For a compact file read at any offset (a regular file): returns true for a chunk whose
  // tiles the caller does not need, judged by the index alone. Such a chunk is neither read
  // nor checked; its run's skip() is called in place of add().
  std::function<bool(const ChunkSummary&)> skip_chunk;
  // For a compact file read at any offset: only chunks first_chunk up to (not including)
  // end_chunk, numbered from 0, are read; the tiles of the others are neither read nor handed
  // out, and the returned counts are those of the chunks read. Readers on several processes or
  // machines can so each take a run of chunks (read_compact_index lists them). Bounds past the
  // last chunk stop at it. Any other input refuses a range that is not the whole profile.
  std::uint64_t first_chunk = 0;
  std::uint64_t end_chunk = UINT64_MAX;
};

struct StreamedProfile {
  std::uint64_t clock_hz = 0;
  std::uint64_t tile_count = 0;
  std::uint64_t sample_count = 0;
};

// Opens run `index` (0, 1, 2, ... in tile order) of a profile with the given clock rate and
// returns where its tiles go. Called on the calling thread, for every run before any tile of any
// run is handed out; a run's add() is then called from one thread only (runs may be on different
// threads at the same time). The runs together hold every tile of the profile, in order; the
// number of runs is at most options.threads and may be fewer (small inputs, stdin).
using OpenRun = std::function<TileRun&(std::size_t index, std::uint64_t clock_hz)>;

// Reads the profile file at `path` (a regular file, a FIFO, a device...), streaming. Throws
// ProfileError naming `source` (the same messages as load_profile) for a file that is missing,
// unreadable, a directory, empty or not a valid profile; runs may have received tiles before the
// fault was found (the caller discards them). If a TileRun throws, reading stops and that
// exception propagates (after every reading thread has stopped).
//
// The clock rate must be known before a run opens: a document that puts "clock_hz" after
// "tiles" (valid, though the writer never does) is read whole into memory on one thread, and
// its one run opens once the document has been read. A regular file is split into at most one
// range per 16 MiB, so a smaller one is read on fewer threads. A file cut while it is read gives a
// ProfileError saying that it changed.
StreamedProfile stream_profile(const std::filesystem::path& path, std::string_view source,
                               const StreamOptions& options, const OpenRun& open_run);
// The same for a stream (standard input): one run.
StreamedProfile stream_profile(std::istream& in, std::string_view source,
                               const StreamOptions& options, const OpenRun& open_run);

// The chunks of the compact file at `path`, from its index, checked but not decoded; nullopt when
// the file is a profile in another form (JSON), whatever its state. Throws ProfileError naming
// `source` for a file that cannot be opened, or whose header, index or trailer is damaged.
std::optional<std::vector<ChunkSummary>> read_compact_index(const std::filesystem::path& path,
                                                            std::string_view source);

}  // namespace quarn_package
