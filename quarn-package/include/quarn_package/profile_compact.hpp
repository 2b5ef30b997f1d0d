// File: quarn_package/profile_compact.hpp
//
// The compact profile file (suffix .qprof, docs/profile-format.md): the
// profile records in independently decodable chunks of whole tiles, each
// compressed and checksummed, with an index of the chunks at the end. It holds
// exactly what the JSON form holds, in about a seventieth of the bytes on
// the generator's profiles.
//
// Every reading function (load_profile, read_profile, stream_profile) takes
// either form, recognised by its first bytes; the writers here write it a
// tile at a time, so that writing a profile never needs the whole of it:
//
//   quarn_package::CompactProfileWriter writer(out, report.clock_hz);
//   for (const auto& tile : report.tiles) writer.add(tile);
//   writer.finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"

namespace quarn_package {

// The first eight bytes of every compact profile file.
inline constexpr std::string_view kCompactMagic{"\x89QPROF\r\n", 8};
// The format version that this library writes: its chunks store their numbers in blocks of
// fixed width. The library also reads kCompactVersion1, whose chunks store them as varints.
inline constexpr std::uint32_t kCompactVersion = 2;
inline constexpr std::uint32_t kCompactVersion1 = 1;

struct CompactOptions {
  // A chunk ends after the tile that brings it to this many samples (a tile
  // is never split, so a chunk may hold more).
  std::size_t chunk_samples = std::size_t{1} << 16;
  int compression_level = 3;  // zstd's level
};

// What the index says of a chunk, without decoding it.
struct ChunkSummary {
  std::uint64_t tile_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t span_cycles = 0;        // the longest timeline of its tiles
  std::vector<std::uint32_t> tiles;     // physical tiles, in order
  bool texts_listed = false;            // whether the two lists below are complete
  std::vector<std::string> kernels;     // distinct kernel texts of its samples
  std::vector<std::string> operations;  // distinct operation texts of its samples

  bool operator==(const ChunkSummary&) const = default;
};

// Writes a compact profile to a stream, a tile at a time. Nothing is complete
// until finish() has written the index: a writer destroyed before that leaves
// a file that every reader refuses as cut short.
class CompactProfileWriter {
 public:
  CompactProfileWriter(std::ostream& out, std::uint64_t clock_hz,
                       const CompactOptions& options = {});
  CompactProfileWriter(const CompactProfileWriter&) = delete;
  CompactProfileWriter& operator=(const CompactProfileWriter&) = delete;
  ~CompactProfileWriter();

  // Adds the next tile. Throws std::invalid_argument, before the tile is
  // taken, when one of its texts is not valid UTF-8 (which no JSON profile
  // could hold), and std::ios_base::failure when the stream fails.
  void add(const TileProfile& tile);
  // Adds every tile of `tiles`, in order, writing the very bytes that adding them as records
  // would. A tile refused for a text that is not valid UTF-8 is taken back out, as above; the
  // tiles before it stay added.
  void add(const ProfileColumns& tiles);
  // Writes the last chunk, the index and the trailer, and flushes the stream.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes a whole profile in the compact form.
void write_compact_profile(std::ostream& out, const ProfileReport& report,
                           const CompactOptions& options = {});
// Writes a whole profile held as columns in the compact form, the very bytes of its records.
// Throws std::invalid_argument, before writing anything, when a text is not valid UTF-8.
void write_compact_profile(std::ostream& out, const ProfileColumns& columns,
                           const CompactOptions& options = {});

}  // namespace quarn_package
