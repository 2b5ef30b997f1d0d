/*
 * Turns the framing bytes of a compact file into checked values: file header, block headers,
 * decompressed block contents and index entries. A block passes through in two steps:
 * parse_block_header yields its sizes and checksum, then open_block uses them to verify and
 * decompress the stored bytes; for the index block, the result goes on to parse_index. No state is
 * kept between calls, and a failed check ends in a ProfileError thrown by fail.
 */
#include "compact_blocks.hpp"

#include <algorithm>
#include <string>

#include "compact_format.hpp"
#include "compact_reader.hpp"
#include "quarn_package/profile_json.hpp"

namespace quarn_package::detail::compact {

std::string chunk_part(std::uint64_t chunk) {
  return "chunk " + std::to_string(chunk);
}

[[noreturn]] void fail(std::string_view source, std::string_view part, std::string_view problem) {
  throw ProfileError(std::string(source) + ": " + std::string(part) + ": " + std::string(problem));
}

// Reads up to `size` bytes; fewer only at the end of the input.
std::size_t read_up_to(ByteSource& in, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // A source may deliver fewer bytes than asked for, so the rest is requested again; only a
    // count of zero is taken as the end.
    const std::size_t count = in.read(out + done, size - done);
    if (count == 0) break;
    done += count;
  }
  return done;
}

// Reads `size` bytes into `out`, which grows only as they arrive: a size read from a damaged
// or forged block header of a stream, whose length is unknown, must not make the reader take
// gigabytes before finding that the input ends. Returns false when it ends first.
bool read_exactly(ByteSource& in, std::string& out, std::size_t size) {
  // The first step is at most 16 MiB and later ones at most what has already arrived, so the
  // buffer at most doubles each time: 40 MiB come in steps of 16, 16 and 8.
  constexpr std::size_t kFirstStep = std::size_t{16} << 20;
  out.clear();
  while (out.size() < size) {
    const std::size_t before = out.size();
    const std::size_t step = std::min(size - before, std::max(kFirstStep, before));
    out.resize(before + step);
    const std::size_t got = read_up_to(in, out.data() + before, step);
    out.resize(before + got);
    if (got != step) return false;
  }
  return true;
}

BlockHeader parse_block_header(std::string_view bytes, std::string_view source,
                               std::string_view part) {
  // The last four bytes cover the sixteen before them. The caller must pass at least
  // kBlockHeaderSize bytes, and must check the tag itself.
  if (crc32(bytes.substr(0, kBlockHeaderSize - 4)) !=
      get_u32(bytes.data() + kBlockHeaderSize - 4)) {
    fail(source, part, "the block header's checksum fails: the header is damaged");
  }
  return {.tag = std::string(bytes.substr(0, 4)),
          .stored_size = get_u32(bytes.data() + 4),
          .raw_size = get_u32(bytes.data() + 8),
          .checksum = get_u32(bytes.data() + 12)};
}

// Checks the stored bytes of a block against their checksum and decompresses them.
void open_block(std::string_view stored, const BlockHeader& header, std::string& raw,
                ZSTD_DCtx* context, std::string_view source, std::string_view part) {
  if (crc32(stored) != header.checksum)
    fail(source, part, "the checksum of its data fails: the data is damaged");
  // For an unknown size or a malformed frame zstd returns values near 2^64, which no 32-bit
  // raw_size can equal, so this one comparison refuses those too.
  const unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
  if (declared != header.raw_size)
    fail(source, part, "the compressed data does not declare the size in its header");
  raw.resize(header.raw_size);
  const std::size_t size =
      ZSTD_decompressDCtx(context, raw.data(), raw.size(), stored.data(), stored.size());
  if (ZSTD_isError(size) != 0)
    fail(source, part, std::string("the data does not decompress: ") + ZSTD_getErrorName(size));
  if (size != header.raw_size)
    fail(source, part, "the data decompresses to another size than its header says");
}

Header parse_header(std::string_view bytes, std::uint64_t size, std::string_view source) {
  if (bytes.size() >= kCompactMagic.size() && !starts_compact(bytes)) {
    fail(source, "header", "the magic number is wrong: the file is damaged");
  }
  if (bytes.size() < kHeaderSize) {
    fail(source, "header",
         "the file ends after " + std::to_string(size) + " bytes, inside the " +
             std::to_string(kHeaderSize) + "-byte header: it is cut short");
  }
  const bool intact =
      crc32(bytes.substr(0, kHeaderSize - 4)) == get_u32(bytes.data() + kHeaderSize - 4);
  // The version is judged only when the checksum holds; otherwise a damaged version field would be
  // reported as an unknown format.
  const std::uint32_t version = get_u32(bytes.data() + 8);
  if (intact && version != kCompactVersion && version != kCompactVersion1) {
    fail(source, "header",
         "format version " + std::to_string(version) + " is unknown; this reader reads versions " +
             std::to_string(kCompactVersion1) + " and " + std::to_string(kCompactVersion));
  }
  if (!intact) fail(source, "header", "the checksum fails: the header is damaged");
  if (get_u32(bytes.data() + 12) != 0) fail(source, "header", "unknown flags are set");
  return {.version = version, .clock_hz = get_u64(bytes.data() + 16)};
}

std::vector<IndexEntry> parse_index(std::string_view raw, std::uint64_t chunk_count,
                                    std::string_view source) {
  Cursor in(raw);
  std::uint64_t count = 0;
  if (!in.varint(count)) fail(source, "index", in.problem("the chunk count"));
  // The index and the trailer each store the count, and they must agree before it sizes anything.
  if (count != chunk_count) {
    fail(source, "index",
         "it lists " + std::to_string(count) + " chunks but the trailer gives " +
             std::to_string(chunk_count));
  }
  // Every entry takes at least eleven bytes.
  if (count > in.left() / 11) fail(source, "index", "it is cut short");
  // Allocated only after the bound above. The eleven bytes are six one-byte varints, the four-byte
  // checksum and the flag byte, so 110 remaining bytes admit at most 10 entries.
  std::vector<IndexEntry> entries(count);
  for (std::size_t chunk = 0; chunk < entries.size(); ++chunk) {
    if (!get_index_entry(in, entries[chunk]))
      fail(source, "index", "the entry of chunk " + std::to_string(chunk) + " is malformed");
  }
  if (in.left() != 0) fail(source, "index", "bytes follow the last entry");
  return entries;
}

}  // namespace quarn_package::detail::compact
