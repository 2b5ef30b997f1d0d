// What the writer and the reader of compact files both compute: a chunk's
// summary from its tiles, and the index entries that carry the summaries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact_format.hpp"
#include "quarn_package/profile.hpp"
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
// timeline and the physical tiles; and, from the dictionary numbers noted
// sample by sample, the distinct kernels and operations in the order of their
// first use, listed when they take at most kListedTextBytes together.
class SummaryBuilder {
 public:
  void add(const TileProfile& tile);
  // Adds a tile whose longest timeline, `span_cycles`, the caller has measured.
  void add(std::uint32_t physical_tile, std::uint64_t sample_count, std::uint64_t span_cycles);
  void note_kernel(std::uint32_t text) { note(text, 1U, kernels_); }
  void note_operation(std::uint32_t text) { note(text, 2U, operations_); }
  // How many texts have been noted, to forget those noted after it.
  struct Mark {
    std::size_t kernels = 0;
    std::size_t operations = 0;
  };
  Mark mark() const noexcept {
    return {.kernels = kernels_.size(), .operations = operations_.size()};
  }
  void rewind(const Mark& at) noexcept;
  // The summary of the tiles added, whose texts are numbered in `dictionary`; starts anew.
  ChunkSummary take(std::span<const std::string_view> dictionary);

 private:
  void note(std::uint32_t text, unsigned char flag, std::vector<std::uint32_t>& order) {
    if (text >= seen_.size()) seen_.resize(std::size_t{text} + 1, 0);
    if ((seen_[text] & flag) != 0) return;
    seen_[text] = static_cast<unsigned char>(seen_[text] | flag);
    order.push_back(text);
  }

  ChunkSummary summary_;
  std::vector<unsigned char> seen_;  // per dictionary number: 1 a kernel, 2 an operation
  std::vector<std::uint32_t> kernels_;
  std::vector<std::uint32_t> operations_;
};

void put_index_entry(std::string& out, const IndexEntry& entry);
// Reads an entry; returns false when the bytes do not hold one.
bool get_index_entry(Cursor& in, IndexEntry& entry);

}  // namespace quarn_package::detail::compact
