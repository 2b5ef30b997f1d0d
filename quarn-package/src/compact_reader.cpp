/*
 * Reads a compact file either by position or in order, and hands its tiles to runs as batches of
 * columns. By position, the header, trailer and index are checked first, then ranges of chunks are
 * decoded on several threads, each chunk being compared with its index entry before its batches
 * are handed out. In order, chunks are decoded and handed out as they arrive, and their places and
 * summaries are kept until the index at the end can be compared with them. Both ways share the
 * block header check, the decompression and the chunk decoder, and report a fault by throwing with
 * the part of the file it lies in.
 */
#include "compact_reader.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compact_chunk.hpp"
#include "compact_format.hpp"
#include "utf8.hpp"

namespace quarn_package {

namespace detail {
namespace {

using namespace compact;

// Stands for no failure yet. Being the largest value, it lets every chunk number compare as lower,
// so the workers' loop condition and the lowering of the first failure need no special case.
constexpr std::uint64_t kNoChunk = std::numeric_limits<std::uint64_t>::max();

// Names the part of the file that a fault lies in.
std::string chunk_part(std::uint64_t chunk) {
  return "chunk " + std::to_string(chunk);
}

// Callers go on after a check as though it had held, so this must never return.
[[noreturn]] void fail(std::string_view source, std::string_view part, std::string_view problem) {
  throw ProfileError(std::string(source) + ": " + std::string(part) + ": " + std::string(problem));
}

// Reads up to `size` bytes; fewer only at the end of the input.
std::size_t read_up_to(ByteSource& in, char* out, std::size_t size) {
  std::size_t done = 0;
  // A source may return fewer bytes than it was asked for without being at its end, so one short
  // read proves nothing. Only a count of 0 ends the loop early.
  while (done < size) {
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
  // The first step is at most 16 MiB, and later ones at most double what has arrived. A size of
  // 100 MiB is read in steps of 16, 16, 32 and 36 MiB, so an input that ends early costs memory in
  // proportion to what it really held.
  constexpr std::size_t kFirstStep = std::size_t{16} << 20;
  out.clear();
  while (out.size() < size) {
    const std::size_t before = out.size();
    const std::size_t step = std::min(size - before, std::max(kFirstStep, before));
    out.resize(before + step);
    const std::size_t got = read_up_to(in, out.data() + before, step);
    // Drops the part of the step that was not filled, so that `out` holds only bytes that were
    // read, also when the input ends here.
    out.resize(before + got);
    if (got != step) return false;
  }
  return true;
}

// The fixed fields in front of every block, chunk or index alike. The checksum here covers the
// stored, compressed bytes; the header's own checksum is verified while parsing and not kept.
struct BlockHeader {
  std::string tag;
  std::uint32_t stored_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t checksum = 0;
};

// Needs at least kBlockHeaderSize bytes and ignores what follows them, so a whole block can be
// passed. The last four bytes of the header are the checksum of all those before them. The tag is
// copied, so the result may outlive `bytes`, but whether it is the right tag is for the caller to
// decide.
BlockHeader parse_block_header(std::string_view bytes, std::string_view source,
                               std::string_view part) {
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
  // When the frame has no size or is not a frame, zstd returns one of two values at the very top
  // of the 64-bit range. Neither can equal a 32-bit size, so the comparison below refuses them as
  // well.
  const unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
  if (declared != header.raw_size)
    fail(source, part, "the compressed data does not declare the size in its header");
  // The buffer is exactly as large as the header says, and zstd is given that size as its
  // capacity. A buffer reused from a larger block shrinks in length but keeps its memory.
  raw.resize(header.raw_size);
  const std::size_t size =
      ZSTD_decompressDCtx(context, raw.data(), raw.size(), stored.data(), stored.size());
  // zstd returns error codes through the same number as sizes, so this test must come before the
  // result is compared as a size.
  if (ZSTD_isError(size) != 0)
    fail(source, part, std::string("the data does not decompress: ") + ZSTD_getErrorName(size));
  if (size != header.raw_size)
    fail(source, part, "the data decompresses to another size than its header says");
}

// Owns one zstd context and frees it on every way out, exceptions included. Copying is forbidden
// because two owners would free the same context. A context serves one decompression at a time, so
// each worker thread makes its own and reuses it from chunk to chunk.
struct DecompressContext {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  DecompressContext() {
    if (context == nullptr) throw std::bad_alloc();
  }
  DecompressContext(const DecompressContext&) = delete;
  DecompressContext& operator=(const DecompressContext&) = delete;
  ~DecompressContext() { ZSTD_freeDCtx(context); }
};

constexpr const char* kColumnNames[kColumnCount] = {"starts",     "durations",     "phases",
                                                    "epochs",     "local indices", "kinds",
                                                    "operations", "kernels",       "metadata"};

// The tiles of one decoded chunk as columns, in the batches in which they are handed out. The
// batches and the working lists are kept from chunk to chunk, so that decoding the next chunk
// fills memory already held rather than allocating and faulting it in anew.
struct DecodedChunk {
  // Never shrinks: a chunk of two batches after one of five leaves three old batches behind
  // `used`, which must not be handed out.
  std::vector<ProfileColumns> batches;  // the first `used` hold this chunk's tiles
  std::size_t used = 0;
  std::uint64_t tile_count = 0;
  // The tile list: physical tile and sample count of each tile.
  std::vector<std::uint32_t> physical_tiles;
  std::vector<std::uint64_t> sample_counts;
  std::vector<std::string_view> dictionary;  // views into the chunk's raw bytes
  std::vector<std::uint32_t> pool_numbers;   // per dictionary number, its number in the batch
  std::vector<MetadataTexts> entries;        // one sample's metadata list
  // Compared by pool numbers, which mean something only within one batch, so it is cleared when a
  // batch begins. A sample without metadata leaves it alone, so the same list before and after
  // such a sample is still interned once.
  std::vector<MetadataTexts> last_entries;   // the previous sample's, in the same batch
};

// Decodes the raw bytes of a chunk into `chunk`, a batch of about `batch_samples` samples at a
// time (a tile is never split), and sums it up in `summary`; returns the problem, or an empty
// text. Each batch's pool holds the chunk's dictionary, so that a dictionary number becomes a
// pool number through one look-up, and no text is copied per sample. The summary notes kernels
// and operations by dictionary number, as the writer does.
std::string decode_chunk(std::string_view raw, std::size_t batch_samples, DecodedChunk& chunk,
                         ChunkSummary& summary) {
  // Reads the tile list, the dictionary and the columns' bounds in that order, then makes one pass
  // over the tiles. `summary` is written only once everything has been read, and a returned
  // problem may leave `chunk` half filled, so callers throw before they hand anything out.
  SummaryBuilder builder;
  Cursor in(raw);
  chunk.used = 0;
  chunk.tile_count = 0;
  std::uint64_t tile_count = 0;
  if (!in.varint(tile_count) || tile_count > in.left()) return "the tile list is cut short";
  chunk.physical_tiles.resize(tile_count);
  chunk.sample_counts.resize(tile_count);
  // A count is tested alone before it joins the total, so neither a huge count nor the sum of many
  // can wrap past the limit.
  std::uint64_t sample_total = 0;
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    std::uint64_t samples = 0;
    if (!in.varint32(chunk.physical_tiles[tile]) || !in.varint(samples))
      return "the tile list is cut short";
    // Every sample takes at least its kind byte.
    if (samples > raw.size() || (sample_total += samples) > raw.size())
      return "the tile list counts more samples than the chunk can hold";
    chunk.sample_counts[tile] = samples;
  }
  std::uint64_t text_count = 0;
  // Even an empty text takes a byte for its length, so there cannot be more texts than bytes left.
  // The limit is checked before the list is resized.
  if (!in.varint(text_count) || text_count > in.left()) return "the dictionary is cut short";
  std::vector<std::string_view>& texts = chunk.dictionary;
  texts.resize(text_count);
  for (std::size_t index = 0; index < texts.size(); ++index) {
    std::uint64_t size = 0;
    if (!in.varint(size) || size > in.left() || !in.bytes(size, texts[index]))
      return "the dictionary is cut short";
    if (!is_ascii(texts[index]) && first_invalid_utf8(texts[index]) != std::string_view::npos) {
      return "text " + std::to_string(index) + " of the dictionary is not valid UTF-8";
    }
  }
  std::array<Cursor, kColumnCount> columns{Cursor({}), Cursor({}), Cursor({}),
                                           Cursor({}), Cursor({}), Cursor({}),
                                           Cursor({}), Cursor({}), Cursor({})};
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    std::uint64_t size = 0;
    std::string_view bytes;
    if (!in.varint(size) || size > in.left() || !in.bytes(size, bytes)) {
      return std::string("the column of ") + kColumnNames[column] + " is cut short";
    }
    columns[column] = Cursor(bytes);
  }
  if (in.left() != 0) return "bytes follow the last column";

  // A limit of 0 is taken as 1. As every tile counts for at least 1, each tile then gets a batch
  // of its own.
  const std::size_t batch_limit = std::max<std::size_t>(batch_samples, 1);
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  // One less than 0 modulo 2^32, so that the usual step of 1 brings the first index to 0. The
  // index, phase and epoch are differences from the previous sample in the whole chunk and must
  // not be reset at a tile or batch.
  std::uint32_t local = 0xffffffffU;
  std::uint32_t reference = 0;
  // Leaves the number it read in `reference`, which the caller uses right after. The bound keeps
  // the later look-up in the pool inside the list, as there is one pool number per text.
  const auto text = [&](Cursor& column) {
    return column.varint32(reference) && reference < texts.size();
  };
  // The summary notes a text when it differs from the previous sample's.
  std::uint32_t last_operation = 0xffffffffU;
  std::uint32_t last_kernel = 0xffffffffU;
  ProfileColumns* batch = nullptr;
  std::uint32_t last_list = 0;
  std::size_t held = 0;  // samples of the batch so far, a tile without samples counting as one
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    // Null at the start and after a full batch, so a new batch begins only when there is another
    // tile to put into it, and a chunk without tiles uses none.
    if (batch == nullptr) {
      if (chunk.used == chunk.batches.size()) chunk.batches.emplace_back();
      batch = &chunk.batches[chunk.used++];
      batch->clear();
      chunk.pool_numbers.resize(texts.size());
      // Every batch receives the whole dictionary, even texts that its own tiles do not use. The
      // returned number need not equal the dictionary number, which is why the rows go through
      // this table.
      for (std::size_t index = 0; index < texts.size(); ++index)
        chunk.pool_numbers[index] = batch->add_text(texts[index]);
      std::uint64_t samples = 0;
      // Counts ahead with the rule that closes a batch. With a limit of 100 and tiles of 60, 0 and
      // 50 samples, the sum runs 60, 61, 111, so all three tiles are reserved for and end up in
      // this batch.
      for (std::size_t next = tile; next < tile_count && samples < batch_limit; ++next)
        samples += std::max<std::uint64_t>(1, chunk.sample_counts[next]);
      batch->reserve_samples(samples);
      chunk.last_entries.clear();
      last_list = 0;
      held = 0;
    }
    const std::uint32_t* const pool = chunk.pool_numbers.data();
    const std::uint64_t samples = chunk.sample_counts[tile];
    batch->add_tile(chunk.physical_tiles[tile]);
    // The first start of a tile is thus stored as a difference from 0, and each later one from the
    // end of the sample before it.
    std::uint32_t previous_end = 0;
    std::uint32_t first_start = 0;
    std::uint64_t span = 0;
    for (std::uint64_t sample = 0; sample < samples; ++sample) {
      SampleRow row;
      std::uint32_t value = 0;
      if (!columns[kStarts].varint32(value)) return "the column of starts is cut short";
      row.start_cycle = previous_end + unzigzag(value);
      if (sample == 0) first_start = row.start_cycle;
      if (!columns[kDurations].varint32(value)) return "the column of durations is cut short";
      // Cycle counts are 32 bits and may wrap, so an end can be numerically below its start. This
      // is why the duration itself, and not a difference of end and start, goes into the span.
      row.end_cycle = row.start_cycle + value;
      previous_end = row.end_cycle;
      // The distance from the first start is taken modulo 2^32 and only then widened, so the sum
      // with the duration cannot wrap. With a first start of 100, a sample starting at 150 and
      // lasting 30 gives 50 + 30 = 80.
      span = std::max(
          span, std::uint64_t{static_cast<std::uint32_t>(row.start_cycle - first_start)} + value);
      if (!columns[kPhases].varint32(value)) return "the column of phases is cut short";
      phase += unzigzag(value);
      row.phase = phase;
      if (!columns[kEpochs].varint32(value)) return "the column of epochs is cut short";
      epoch += unzigzag(value);
      row.epoch = epoch;
      if (!columns[kLocalIndex].varint32(value)) return "the column of local indices is cut short";
      local += unzigzag(value) + 1U;
      row.local_index = local;
      unsigned char kind = 0;
      if (!columns[kKinds].byte(kind) || kind > 1)
        return "the column of kinds holds a kind other than 0 or 1, or is cut short";
      row.kind = kind == 1 ? ProfileStepKind::Compute : ProfileStepKind::Exchange;
      if (!text(columns[kOperations]))
        return "the column of operations refers past the dictionary, or is cut short";
      row.operation = pool[reference];
      // Noting only changes saves a call for each repeat. A text that returns after another one is
      // noted again.
      if (reference != last_operation) {
        builder.note_operation(reference);
        last_operation = reference;
      }
      if (!text(columns[kKernels]))
        return "the column of kernels refers past the dictionary, or is cut short";
      row.kernel = pool[reference];
      if (reference != last_kernel) {
        builder.note_kernel(reference);
        last_kernel = reference;
      }
      std::uint64_t entry_count = 0;
      Cursor& metadata = columns[kMetadata];
      // Two numbers of at least one byte make an entry, so half the bytes left bounds the count
      // before the list is resized to it.
      if (!metadata.varint(entry_count) || entry_count > metadata.left() / 2)
        return "the column of metadata is cut short";
      if (entry_count != 0) {
        chunk.entries.resize(entry_count);
        for (MetadataTexts& entry : chunk.entries) {
          if (!text(metadata)) {
            return "the column of metadata refers past the dictionary, or is cut short";
          }
          entry.name = pool[reference];
          if (!text(metadata)) {
            return "the column of metadata refers past the dictionary, or is cut short";
          }
          entry.value = pool[reference];
        }
        // Samples in a row often carry the same list: it is then interned once.
        if (chunk.entries != chunk.last_entries) {
          last_list = batch->add_metadata(chunk.entries);
          // Swapping keeps the list just interned for the next comparison without copying it, and
          // gives the old one's memory to the next sample. Its stale contents do no harm, since
          // every entry is overwritten after the resize.
          chunk.last_entries.swap(chunk.entries);
        }
        row.metadata = last_list;
      }
      batch->add_sample(row);
    }
    builder.add(chunk.physical_tiles[tile], samples, span);
    ++chunk.tile_count;
    held += std::max<std::uint64_t>(1, samples);
    // Tested only after a whole tile, so a batch may exceed the limit but a tile is never divided.
    if (held >= batch_limit) batch = nullptr;
  }
  // Each column must be used up exactly. Bytes left in one mean that its values do not match the
  // sample counts of the tile list.
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    if (columns[column].left() != 0)
      return std::string("the column of ") + kColumnNames[column] + " has bytes left over";
  }
  summary = builder.take(texts);
  return {};
}

// Says how a decoded chunk differs from its index entry; empty when it does not.
std::string disagreement(const ChunkSummary& index, const ChunkSummary& chunk) {
  // The plain counts are compared first, because their messages can give both values.
  if (index.tile_count != chunk.tile_count) {
    return "the index gives " + std::to_string(index.tile_count) + " tiles but the chunk holds " +
           std::to_string(chunk.tile_count);
  }
  if (index.sample_count != chunk.sample_count) {
    return "the index gives " + std::to_string(index.sample_count) +
           " samples but the chunk holds " + std::to_string(chunk.sample_count);
  }
  if (index.span_cycles != chunk.span_cycles) {
    return "the index gives a longest timeline of " + std::to_string(index.span_cycles) +
           " cycles but the chunk's is " + std::to_string(chunk.span_cycles);
  }
  if (index.tiles != chunk.tiles)
    return "the index lists other physical tiles than the chunk holds";
  // Catches any difference that the tests above did not name, so it must stay last for its message
  // to fit.
  if (index != chunk) return "the index lists other kernel or operation texts than the chunk holds";
  return {};
}

// Hands the batches of a decoded chunk to a run, in order.
void hand_out(const DecodedChunk& chunk, TileRun& run) {
  for (std::size_t batch = 0; batch < chunk.used; ++batch) run.add_columns(chunk.batches[batch]);
}

struct Header {
  std::uint64_t clock_hz = 0;
};

Header parse_header(std::string_view bytes, std::uint64_t size, std::string_view source) {
  // A wrong magic number is reported even when the file is also too short, provided that enough
  // bytes are there to judge it. Anything shorter falls through to the message about a cut file.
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
  // The version is looked at before a failed checksum is reported, but believed only if the
  // checksum holds. An intact file of another version is thus named as such, while a damaged
  // version field is reported as damage.
  const std::uint32_t version = get_u32(bytes.data() + 8);
  if (intact && version != kCompactVersion) {
    fail(source, "header",
         "format version " + std::to_string(version) + " is unknown; this reader reads version " +
             std::to_string(kCompactVersion));
  }
  if (!intact) fail(source, "header", "the checksum fails: the header is damaged");
  if (get_u32(bytes.data() + 12) != 0) fail(source, "header", "unknown flags are set");
  return {.clock_hz = get_u64(bytes.data() + 16)};
}

std::vector<IndexEntry> parse_index(std::string_view raw, std::uint64_t chunk_count,
                                    std::string_view source) {
  Cursor in(raw);
  std::uint64_t count = 0;
  if (!in.varint(count)) fail(source, "index", "the chunk count is cut short");
  if (count != chunk_count) {
    fail(source, "index",
         "it lists " + std::to_string(count) + " chunks but the trailer gives " +
             std::to_string(chunk_count));
  }
  // Every entry takes at least eleven bytes.
  if (count > in.left() / 11) fail(source, "index", "it is cut short");
  // The count was held against the bytes left before this allocation: with 120 bytes left, at most
  // 10 entries are accepted.
  std::vector<IndexEntry> entries(count);
  for (std::size_t chunk = 0; chunk < entries.size(); ++chunk) {
    if (!get_index_entry(in, entries[chunk]))
      fail(source, "index", "the entry of chunk " + std::to_string(chunk) + " is malformed");
  }
  if (in.left() != 0) fail(source, "index", "bytes follow the last entry");
  return entries;
}

// The parts of a compact file read at any offset, checked before any chunk is decoded.
class PositionalReading {
 public:
  PositionalReading(const PositionalInput& input, std::string_view source,
                    const StreamOptions& options, const OpenRun& open_run)
      : input_(input), source_(source), options_(options), open_run_(open_run) {}

  StreamedProfile read() {
    const Header header = read_header_and_index();
    // The end is clamped to the number of chunks and the first to that end, so the range is never
    // reversed. With 10 chunks, a request for 12 up to 20 becomes 10 up to 10, which is empty.
    const std::size_t end = std::min<std::uint64_t>(options_.end_chunk, entries_.size());
    const std::size_t first = std::min<std::uint64_t>(options_.first_chunk, end);
    StreamedProfile streamed{.clock_hz = header.clock_hz};
    for (std::size_t chunk = first; chunk < end; ++chunk) {
      // These totals come from the index, so they include chunks that `skip_chunk` passes over.
      // For chunks that are decoded, a wrong count makes the read throw instead.
      streamed.tile_count += entries_[chunk].summary.tile_count;
      streamed.sample_count += entries_[chunk].summary.sample_count;
    }
    decode_chunks(header.clock_hz, first, end);
    return streamed;
  }

  // Moves the summaries out of the entries, so it is meant for one call on an object that decodes
  // nothing afterwards.
  std::vector<ChunkSummary> summaries() {
    read_header_and_index();
    std::vector<ChunkSummary> summaries;
    summaries.reserve(entries_.size());
    for (IndexEntry& entry : entries_) summaries.push_back(std::move(entry.summary));
    return summaries;
  }

 private:
  Header read_header_and_index() {
    const std::uint64_t size = input_.size();
    // Asks for no more than the file has, so a file shorter than the header reaches the header's
    // own check and gets its message instead of a failed read.
    const std::string head = bytes_at(0, std::min<std::uint64_t>(size, kHeaderSize), "header");
    const Header header = parse_header(head, size, source_);
    read_index(size);
    return header;
  }

  std::string bytes_at(std::uint64_t offset, std::uint64_t count, std::string_view part) const {
    std::string bytes(count, '\0');
    // Callers ask for ranges within the size measured at the start, so a short read here means
    // that the file has shrunk since.
    if (read_up_to(*input_.from(offset), bytes.data(), bytes.size()) != count) {
      fail(source_, part, "the file ends early: it was cut while it was read");
    }
    return bytes;
  }

  void read_index(std::uint64_t size) {
    // Besides its message, this check keeps the subtractions from `size` below from wrapping under
    // zero.
    if (size < kHeaderSize + kBlockHeaderSize + kTrailerSize) {
      fail(source_, "trailer",
           "the file ends after " + std::to_string(size) +
               " bytes, too short to hold an index and a trailer: it is cut short");
    }
    const std::string trailer = bytes_at(size - kTrailerSize, kTrailerSize, "trailer");
    // The trailer holds the index offset at byte 0, the chunk count at 8, the checksum of those 16
    // bytes at 16 and the end tag at 20. The tag is tested first, so a file that was cut off is
    // not reported as having a damaged trailer.
    if (std::string_view(trailer).substr(20) != kEndTag) {
      fail(source_, "trailer",
           "the file does not end with the end tag: it is cut short, or was never finished");
    }
    if (crc32(std::string_view(trailer).substr(0, 16)) != get_u32(trailer.data() + 16)) {
      fail(source_, "trailer", "the checksum fails: the trailer is damaged");
    }
    const std::uint64_t index_offset = get_u64(trailer.data());
    const std::uint64_t chunk_count = get_u64(trailer.data() + 8);
    if (index_offset < kHeaderSize || index_offset > size - kTrailerSize - kBlockHeaderSize) {
      fail(source_, "trailer",
           "the index offset " + std::to_string(index_offset) + " lies outside the file");
    }
    const BlockHeader block =
        parse_block_header(bytes_at(index_offset, kBlockHeaderSize, "index"), source_, "index");
    if (block.tag != kIndexTag)
      fail(source_, "index", "the block at the index offset is not the index");
    // The index must end exactly where the trailer begins. Since both lie inside the file, this
    // also bounds the stored size before that many bytes are allocated and read.
    if (index_offset + kBlockHeaderSize + block.stored_size != size - kTrailerSize) {
      fail(source_, "index",
           "its size does not reach the trailer: the file is cut short or damaged");
    }
    const std::string stored =
        bytes_at(index_offset + kBlockHeaderSize, block.stored_size, "index");
    std::string raw;
    const DecompressContext context;
    open_block(stored, block, raw, context.context, source_, "index");
    entries_ = parse_index(raw, chunk_count, source_);
    // Walks the chunks to show that they follow one another from the header to the index with no
    // gap or overlap. A chunk at byte 1000 with 200 stored bytes puts the next at 1200 plus the
    // block header's size. Once this holds, every later read of a chunk lies within the measured
    // file.
    std::uint64_t expected = kHeaderSize;
    for (std::size_t chunk = 0; chunk < entries_.size(); ++chunk) {
      const ChunkPlace& place = entries_[chunk].place;
      if (place.offset != expected) {
        fail(source_, "index",
             "chunk " + std::to_string(chunk) + " is said to start at byte " +
                 std::to_string(place.offset) + " where byte " + std::to_string(expected) +
                 " is next");
      }
      if (entries_[chunk].summary.tiles.size() != entries_[chunk].summary.tile_count) {
        fail(source_, "index", "the entry of chunk " + std::to_string(chunk) + " is malformed");
      }
      expected += kBlockHeaderSize + place.stored_size;
    }
    if (expected != index_offset) {
      fail(source_, "index",
           "the chunks end at byte " + std::to_string(expected) + " but the index starts at byte " +
               std::to_string(index_offset));
    }
  }

  // Decodes chunk `chunk` into `decoded`, checking it against its index entry.
  void decode(std::size_t chunk, DecodedChunk& decoded, std::string& stored, std::string& raw,
              ZSTD_DCtx* context) const {
    // Runs on several threads at once. It only reads the entries and options, and everything it
    // writes belongs to the calling worker, while `input_` is asked for sources concurrently.
    const IndexEntry& entry = entries_[chunk];
    const std::string part = chunk_part(chunk);
    // Header and data are fetched in one read, with the length taken from the index.
    stored.resize(kBlockHeaderSize + entry.place.stored_size);
    if (read_up_to(*input_.from(entry.place.offset), stored.data(), stored.size()) !=
        stored.size()) {
      fail(source_, part, "the file ends early: it was cut while it was read");
    }
    const BlockHeader block = parse_block_header(stored, source_, part);
    if (block.tag != kChunkTag) fail(source_, part, "the block is not a chunk");
    // Must precede the decompression, because the bytes were read by the index's size but are
    // opened by the header's. Comparing the checksum also ties the data to this very entry.
    if (block.stored_size != entry.place.stored_size || block.raw_size != entry.place.raw_size ||
        block.checksum != entry.place.checksum) {
      fail(source_, part, "the chunk's header disagrees with its index entry");
    }
    open_block(std::string_view(stored).substr(kBlockHeaderSize), block, raw, context, source_,
               part);
    ChunkSummary summary;
    const std::string problem = decode_chunk(raw, options_.batch_samples, decoded, summary);
    if (!problem.empty()) fail(source_, part, problem);
    const std::string differs = disagreement(entry.summary, summary);
    if (!differs.empty()) fail(source_, part, differs);
  }

  // Decodes chunks first up to end.
  void decode_chunks(std::uint64_t clock_hz, std::size_t first, std::size_t end) {
    // Contiguous ranges of chunks of about equal sample counts, one per thread.
    const std::size_t threads = std::max<std::size_t>(
        1, std::min<std::size_t>(std::max(options_.threads, 1U), end - first));
    // A chunk weighs its samples plus one, so that chunks without samples still count as work and
    // the total is not 0 when there are chunks.
    std::uint64_t total = 0;
    for (std::size_t chunk = first; chunk < end; ++chunk)
      total += entries_[chunk].summary.sample_count + 1;
    std::vector<std::size_t> starts{first};
    std::uint64_t seen = 0;
    for (std::size_t chunk = first; chunk < end && starts.size() < threads; ++chunk) {
      seen += entries_[chunk].summary.sample_count + 1;
      // Ends range k once the weight seen reaches k/threads of the total, multiplied out to avoid
      // division. With two threads and four chunks of weight 10, the test after chunk 0 is 20 >=
      // 40, which fails, and after chunk 1 it is 40 >= 40, giving ranges of chunks 0-1 and 2-3. No
      // range is made empty after the last chunk, so uneven chunks may give fewer ranges than
      // threads.
      if (seen * threads >= total * starts.size() && chunk + 1 < end) starts.push_back(chunk + 1);
    }
    starts.push_back(end);
    std::vector<TileRun*> runs;
    // All runs are opened here on the calling thread, in the order of their chunks, before any
    // worker starts. The references must stay valid while later runs are opened. An empty chunk
    // range still opens one run.
    for (std::size_t run = 0; run + 1 < starts.size(); ++run)
      runs.push_back(&open_run_(run, clock_hz));

    std::atomic<std::uint64_t> first_failed{kNoChunk};
    // Each worker writes only its own slot, and the slots are read after all workers have been
    // joined, so they need no lock.
    std::vector<std::exception_ptr> failures(runs.size());
    std::vector<std::uint64_t> failed_chunks(runs.size(), kNoChunk);
    const auto work = [&](std::size_t run) {
      DecodedChunk decoded;
      std::string stored;
      std::string raw;
      // Declared outside the try block so that the handler knows which chunk failed.
      std::size_t chunk = starts[run];
      try {
        // Created inside the try block, because an exception that escaped a thread would end the
        // program.
        const DecompressContext context;
        // A worker stops once its next chunk lies past a known failure, but goes on below it. If
        // chunk 7 fails while another worker is at chunk 2, that worker continues and may still
        // find a fault in chunk 4, which is then the one reported. The outcome does not depend on
        // which thread was faster.
        for (; chunk < starts[run + 1] && chunk < first_failed.load(); ++chunk) {
          // A skipped chunk is neither read nor checked; the run learns of it from the index's
          // summary alone.
          if (options_.skip_chunk && options_.skip_chunk(entries_[chunk].summary)) {
            runs[run]->skip(entries_[chunk].summary);
            continue;
          }
          decode(chunk, decoded, stored, raw, context.context);
          hand_out(decoded, *runs[run]);
        }
      } catch (...) {
        failures[run] = std::current_exception();
        failed_chunks[run] = chunk;
        std::uint64_t current = first_failed.load();
        // Lowers the shared number to this chunk unless it is lower already. A failed exchange
        // loads the present value into `current`, so the condition is judged afresh each time.
        while (chunk < current && !first_failed.compare_exchange_weak(current, chunk)) {
        }
      }
    };
    {
      // Leaving this scope joins the helpers, which must happen before the failures are read. The
      // calling thread takes the first range itself, so a single range starts no thread.
      std::vector<std::jthread> helpers;
      for (std::size_t run = 1; run < runs.size(); ++run) helpers.emplace_back(work, run);
      work(0);
    }
    // The fault of the earliest chunk, whichever thread found it first.
    std::size_t earliest = runs.size();
    for (std::size_t run = 0; run < runs.size(); ++run) {
      if (failures[run] &&
          (earliest == runs.size() || failed_chunks[run] < failed_chunks[earliest]))
        earliest = run;
    }
    // Rethrows the original exception, so its type survives the change of thread. Batches handed
    // out before the failure stay in their runs.
    if (earliest != runs.size()) std::rethrow_exception(failures[earliest]);
  }

  // The references and the view belong to the caller, so they must outlive this object. Only the
  // entries are its own.
  const PositionalInput& input_;
  std::string_view source_;
  const StreamOptions& options_;
  const OpenRun& open_run_;
  std::vector<IndexEntry> entries_;
};

// A compact file read in order: chunks are decoded as they come, and the
// index at the end is checked against what they held.
StreamedProfile read_in_order(ByteSource& in, std::string_view source, const StreamOptions& options,
                              const OpenRun& open_run) {
  std::string head(kHeaderSize, '\0');
  const std::size_t got = read_up_to(in, head.data(), head.size());
  head.resize(got);
  const Header header = parse_header(head, got, source);
  StreamedProfile streamed{.clock_hz = header.clock_hz};
  // A stream feeds a single run, opened once the header has been accepted. Of the options only the
  // batch size is used here, so each chunk is decoded and handed out in file order.
  TileRun& run = open_run(0, header.clock_hz);
  const DecompressContext context;
  std::vector<IndexEntry> seen;
  DecodedChunk decoded;
  std::string stored;
  std::string raw;
  // The input cannot tell its position, so it is counted here. These counts become the places that
  // the index is compared with.
  std::uint64_t offset = kHeaderSize;
  while (true) {
    const std::string part = chunk_part(seen.size());
    char block_bytes[kBlockHeaderSize];
    const std::size_t block_got = read_up_to(in, block_bytes, kBlockHeaderSize);
    if (block_got != kBlockHeaderSize) {
      fail(source, part,
           "the input ends before the chunk or the index that should start at byte " +
               std::to_string(offset) + ": it is cut short");
    }
    const std::string_view block_view(block_bytes, kBlockHeaderSize);
    // Read before the header's checksum is verified, at first only to name the part in messages.
    // By the time it decides how the block is handled, parsing has confirmed these bytes.
    const bool is_index = block_view.substr(0, 4) == kIndexTag;
    const std::string block_part = is_index ? std::string("index") : part;
    const BlockHeader block = parse_block_header(block_view, source, block_part);
    if (!is_index && block.tag != kChunkTag)
      fail(source, part, "the block is neither a chunk nor the index");
    if (!read_exactly(in, stored, block.stored_size))
      fail(source, block_part, "the input ends inside it: it is cut short");
    open_block(stored, block, raw, context.context, source, block_part);
    if (is_index) {
      const ChunkPlace index_place{.offset = offset};
      char trailer[kTrailerSize];
      if (read_up_to(in, trailer, kTrailerSize) != kTrailerSize)
        fail(source, "trailer", "the input ends inside it: it is cut short");
      const std::string_view trailer_view(trailer, kTrailerSize);
      if (trailer_view.substr(20) != kEndTag) fail(source, "trailer", "the end tag is missing");
      if (crc32(trailer_view.substr(0, 16)) != get_u32(trailer + 16))
        fail(source, "trailer", "the checksum fails: the trailer is damaged");
      // The trailer must name the byte at which the index block was actually met, as counted while
      // reading.
      if (get_u64(trailer) != index_place.offset)
        fail(source, "trailer", "the index offset is not where the index is");
      const std::vector<IndexEntry> entries = parse_index(raw, get_u64(trailer + 8), source);
      if (entries.size() != seen.size()) {
        fail(source, "index",
             "it lists " + std::to_string(entries.size()) + " chunks but the file holds " +
                 std::to_string(seen.size()));
      }
      // Entry and chunk are matched by position. Places are compared first, since a difference
      // there says more about the file than one in the sums.
      for (std::size_t chunk = 0; chunk < seen.size(); ++chunk) {
        if (!(entries[chunk].place == seen[chunk].place))
          fail(source, chunk_part(chunk),
               "the chunk's place or checksum disagrees with its index entry");
        const std::string differs = disagreement(entries[chunk].summary, seen[chunk].summary);
        if (!differs.empty()) fail(source, chunk_part(chunk), differs);
      }
      // Trying to read one more byte is how a stream shows that it ends here.
      char extra = 0;
      if (read_up_to(in, &extra, 1) != 0) fail(source, "trailer", "bytes follow the trailer");
      return streamed;
    }
    ChunkSummary summary;
    const std::string problem = decode_chunk(raw, options.batch_samples, decoded, summary);
    if (!problem.empty()) fail(source, part, problem);
    // Records what was met, for comparison with the index at the end. The summary is moved into
    // the list, so the sample count below is read from its new place.
    seen.push_back({.place = {.offset = offset,
                              .stored_size = block.stored_size,
                              .raw_size = block.raw_size,
                              .checksum = block.checksum},
                    .summary = std::move(summary)});
    streamed.tile_count += decoded.tile_count;
    streamed.sample_count += seen.back().summary.sample_count;
    offset += kBlockHeaderSize + block.stored_size;
    // The chunk has passed its own checks, but the index has not been seen yet. A fault found
    // later throws after these tiles were delivered, so the receiver must drop what it got if the
    // call throws.
    hand_out(decoded, run);
  }
}

}  // namespace

std::vector<ChunkSummary> compact_index(const PositionalInput& input, std::string_view source) {
  const StreamOptions options;
  // Can stay empty, as reading the summaries opens no run and decodes no chunk.
  const OpenRun no_runs;
  return PositionalReading(input, source, options, no_runs).summaries();
}

StreamedProfile stream_compact(const PositionalInput* positional,
                               std::unique_ptr<ByteSource> in_order, std::string_view source,
                               const StreamOptions& options, const OpenRun& open_run) {
  // A positional input takes precedence, and `in_order` is then not touched and may be null.
  // Without one, `in_order` must hold a source.
  if (positional != nullptr)
    return PositionalReading(*positional, source, options, open_run).read();
  return read_in_order(*in_order, source, options, open_run);
}

}  // namespace detail
}  // namespace quarn_package
