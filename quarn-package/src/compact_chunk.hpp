// What the writer and the reader of compact files both compute: a chunk's
// summary from its tiles, and the index entries that carry the summaries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/profile.hpp"
#include "compact_format.hpp"
#include "quarn_package/profile_compact.hpp"

namespace quarn_package::detail::compact {

// Where a chunk lies in the file and how it is checked.
struct ChunkPlace {
  std::uint64_t offset = 0;       // of its block header
  std::uint32_t stored_size = 0;  // compressed bytes after the block header
  std::uint32_t raw_size = 0;     // bytes once decompressed
  std::uint32_t checksum = 0;     // CRC-32 of the stored bytes

  bool operator==(const ChunkPlace&) const = default;
};

struct IndexEntry {
  ChunkPlace place;
  ChunkSummary summary;
};

// Builds the summary of a chunk a tile at a time: counts, the longest tile
// timeline, the physical tiles, and the distinct kernels and operations in the
// order of their first use while they take at most kListedTextBytes together.
class SummaryBuilder {
 public:
  void add(const TileProfile& tile);
  ChunkSummary take();

 private:
  ChunkSummary summary_{.texts_listed = true};
  std::size_t listed_bytes_ = 0;
};

// The summary of a chunk holding `tiles`.
ChunkSummary summarize(std::span<const TileProfile> tiles);

// The longest distance, modulo 2^32 per reading, from the tile's first start
// to the end of one of its samples: what the engine calls its timeline.
std::uint64_t tile_span(const TileProfile& tile) noexcept;

void put_index_entry(std::string& out, const IndexEntry& entry);
// Reads an entry; returns false when the bytes do not hold one.
bool get_index_entry(Cursor& in, IndexEntry& entry);

}  // namespace quarn_package::detail::compact
