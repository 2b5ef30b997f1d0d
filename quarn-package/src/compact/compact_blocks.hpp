// The framing of a compact file (docs/profile-format.md): its header, its blocks (a chunk or
// the index: a tagged header, then zstd-compressed bytes under a checksum) and its index.
// Every function refuses what it cannot trust with ProfileError "<source>: <part>: <problem>".
#pragma once

#include <zstd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.hpp"
#include "compact_chunk.hpp"

namespace quarn_package::detail::compact {

[[noreturn]] void fail(std::string_view source, std::string_view part, std::string_view problem);

// Names the part of the file that a fault lies in.
std::string chunk_part(std::uint64_t chunk);

// Reads up to `size` bytes; fewer only at the end of the input.
std::size_t read_up_to(ByteSource& in, char* out, std::size_t size);

// Reads `size` bytes into `out`, which grows only as they arrive: a size read from a damaged
// or forged block header of a stream, whose length is unknown, must not make the reader take
// gigabytes before finding that the input ends. Returns false when it ends first.
bool read_exactly(ByteSource& in, std::string& out, std::size_t size);

struct BlockHeader {
  std::string tag;
  std::uint32_t stored_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t checksum = 0;
};

// Reads a block's header off its kBlockHeaderSize bytes, checking its checksum.
BlockHeader parse_block_header(std::string_view bytes, std::string_view source,
                               std::string_view part);

// Checks the stored bytes of a block against their checksum and decompresses them.
void open_block(std::string_view stored, const BlockHeader& header, std::string& raw,
                ZSTD_DCtx* context, std::string_view source, std::string_view part);

// A zstd decompression context, kept for the blocks of one thread.
struct DecompressContext {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  DecompressContext() {
    if (context == nullptr) throw std::bad_alloc();
  }
  DecompressContext(const DecompressContext&) = delete;
  DecompressContext& operator=(const DecompressContext&) = delete;
  ~DecompressContext() { ZSTD_freeDCtx(context); }
};

struct Header {
  std::uint32_t version = 0;
  std::uint64_t clock_hz = 0;
};

// Checks the file's header, the first kHeaderSize of its `size` bytes: of version 1 or 2.
Header parse_header(std::string_view bytes, std::uint64_t size, std::string_view source);

// Reads the index's raw bytes, which must list `chunk_count` chunks.
std::vector<IndexEntry> parse_index(std::string_view raw, std::uint64_t chunk_count,
                                    std::string_view source);

}  // namespace quarn_package::detail::compact
