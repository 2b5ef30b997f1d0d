// Decoding a compact file's chunk (its raw, decompressed bytes) into columns, and checking it
// against its index entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compact_chunk.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_stream.hpp"

namespace quarn_package::detail::compact {

// The tiles of one decoded chunk as columns, in the batches in which they are handed out. The
// batches and the working lists are kept from chunk to chunk, so that decoding the next chunk
// fills memory already held rather than allocating and faulting it in anew.
struct DecodedChunk {
  std::vector<ProfileColumns> batches;  // the first `used` hold this chunk's tiles
  std::size_t used = 0;
  std::uint64_t tile_count = 0;
  // The tile list: physical tile and sample count of each tile.
  std::vector<std::uint32_t> physical_tiles;
  std::vector<std::uint64_t> sample_counts;
  std::vector<std::string_view> dictionary;  // views into the chunk's raw bytes
  std::vector<std::uint32_t> pool_numbers;   // per dictionary number, its number in the batch
  std::vector<MetadataTexts> entries;        // one sample's metadata list
  std::vector<MetadataTexts> last_entries;   // the previous sample's, in the same batch
  // Version 2: the chunk's metadata lists, list n being list_entries[list_ends[n - 1],
  // list_ends[n]), by dictionary number; per list, its number in the batch; and one column's
  // numbers as decoded from its blocks.
  std::vector<MetadataTexts> list_entries;
  std::vector<std::size_t> list_ends;
  std::vector<std::uint32_t> list_numbers;
  std::vector<std::uint32_t> scratch;
};

// Decodes the raw bytes of a chunk of a file of format `version` into `chunk`, a batch of about
// `batch_samples` samples at a time (a tile is never split), and sums it up in `summary`;
// returns the problem, or an empty text. Each batch's pool holds the chunk's dictionary, so
// that a dictionary number becomes a pool number through one look-up, and no text is copied
// per sample. The summary notes kernels and operations by dictionary number, as the writer
// does.
std::string decode_chunk(std::string_view raw, std::uint32_t version, std::size_t batch_samples,
                         DecodedChunk& chunk, ChunkSummary& summary);

// Version 2: the metadata lists are numbered in the chunk, and every column is decoded from its
// blocks whole, checked as a whole, and written straight into the batches' arrays.
std::string decode_block_chunk(std::string_view raw, std::size_t batch_samples, DecodedChunk& chunk,
                               ChunkSummary& summary);

// Version 1: the columns are varints read sample by sample, each sample's metadata a list of
// text numbers of its own (varint_chunk_decoder.cpp).
std::string decode_varint_chunk(std::string_view raw, std::size_t batch_samples,
                                DecodedChunk& chunk, ChunkSummary& summary);

// Says how a decoded chunk differs from its index entry; empty when it does not.
std::string disagreement(const ChunkSummary& index, const ChunkSummary& chunk);

// Hands the batches of a decoded chunk to a run, in order.
void hand_out(const DecodedChunk& chunk, TileRun& run);

}  // namespace quarn_package::detail::compact
