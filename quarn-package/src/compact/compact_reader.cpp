/*
 * Reads a compact file in one of two ways and hands its tiles to runs. With random access,
 * PositionalReading checks the header, trailer and index first, then splits the chosen chunks
 * among threads, each feeding its own run and checking every chunk it decodes against the index.
 * Without it, read_in_order decodes chunks as they arrive into a single run and can compare them
 * with the index only at the end. Both go through the same block parsing, decode_chunk and
 * disagreement checks.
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

#include "chunk_decoder.hpp"
#include "compact_blocks.hpp"
#include "compact_chunk.hpp"
#include "compact_format.hpp"

namespace quarn_package {

namespace detail {
namespace {

using namespace compact;

// Larger than any chunk number, so that comparing a chunk with it reads as "nothing has failed
// yet".
constexpr std::uint64_t kNoChunk = std::numeric_limits<std::uint64_t>::max();

// The parts of a compact file read at any offset, checked before any chunk is decoded.
class PositionalReading {
 public:
  PositionalReading(const PositionalInput& input, std::string_view source,
                    const StreamOptions& options, const OpenRun& open_run)
      : input_(input), source_(source), options_(options), open_run_(open_run) {}

  StreamedProfile read() {
    const Header header = read_header_and_index();
    const std::size_t end = std::min<std::uint64_t>(options_.end_chunk, entries_.size());
    // The start is clipped to the clipped end, so a range beyond the file becomes empty: with 10
    // chunks, 12 to 20 turns into 10 to 10. One run is still opened for it.
    const std::size_t first = std::min<std::uint64_t>(options_.first_chunk, end);
    StreamedProfile streamed{.clock_hz = header.clock_hz};
    for (std::size_t chunk = first; chunk < end; ++chunk) {
      // The totals come from the index and include chunks that skip_chunk later passes over.
      streamed.tile_count += entries_[chunk].summary.tile_count;
      streamed.sample_count += entries_[chunk].summary.sample_count;
    }
    decode_chunks(header.clock_hz, first, end);
    return streamed;
  }

  std::vector<ChunkSummary> summaries() {
    read_header_and_index();
    std::vector<ChunkSummary> summaries;
    summaries.reserve(entries_.size());
    // Moves the summaries out, leaving entries_ hollow; compact_index calls this on a temporary
    // that is not used again.
    for (IndexEntry& entry : entries_) summaries.push_back(std::move(entry.summary));
    return summaries;
  }

 private:
  Header read_header_and_index() {
    const std::uint64_t size = input_.size();
    // A file shorter than the header gives a shorter text here, which parse_header reports with
    // the true size.
    const std::string head = bytes_at(0, std::min<std::uint64_t>(size, kHeaderSize), "header");
    const Header header = parse_header(head, size, source_);
    version_ = header.version;
    read_index(size);
    return header;
  }

  std::string bytes_at(std::uint64_t offset, std::uint64_t count, std::string_view part) const {
    std::string bytes(count, '\0');
    // The callers ask only for ranges inside the size measured at the start, so a short read means
    // that the file has shrunk since.
    if (read_up_to(*input_.from(offset), bytes.data(), bytes.size()) != count) {
      fail(source_, part, "the file ends early: it was cut while it was read");
    }
    return bytes;
  }

  void read_index(std::uint64_t size) {
    // At least 28 + 20 + 24 = 72 bytes are needed; below that the subtractions from the size
    // further down would wrap around.
    if (size < kHeaderSize + kBlockHeaderSize + kTrailerSize) {
      fail(source_, "trailer",
           "the file ends after " + std::to_string(size) +
               " bytes, too short to hold an index and a trailer: it is cut short");
    }
    const std::string trailer = bytes_at(size - kTrailerSize, kTrailerSize, "trailer");
    // The tag is tested before the checksum so that a truncated file is reported as cut short
    // rather than as damaged.
    if (std::string_view(trailer).substr(20) != kEndTag) {
      fail(source_, "trailer",
           "the file does not end with the end tag: it is cut short, or was never finished");
    }
    if (crc32(std::string_view(trailer).substr(0, 16)) != get_u32(trailer.data() + 16)) {
      fail(source_, "trailer", "the checksum fails: the trailer is damaged");
    }
    const std::uint64_t index_offset = get_u64(trailer.data());
    const std::uint64_t chunk_count = get_u64(trailer.data() + 8);
    // Leaves room for the index's block header before the trailer: in a file of 1000 bytes the
    // offset may be 28 to 956.
    if (index_offset < kHeaderSize || index_offset > size - kTrailerSize - kBlockHeaderSize) {
      fail(source_, "trailer",
           "the index offset " + std::to_string(index_offset) + " lies outside the file");
    }
    const BlockHeader block =
        parse_block_header(bytes_at(index_offset, kBlockHeaderSize, "index"), source_, "index");
    if (block.tag != kIndexTag)
      fail(source_, "index", "the block at the index offset is not the index");
    // The index must end exactly where the trailer starts, which also bounds stored_size by the
    // file's size before that many bytes are allocated.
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
    // Chunks must follow one another without gap or overlap, from the header to the index. A chunk
    // at byte 28 with 100 stored bytes puts the next at 148. This also keeps every chunk's stored
    // size, which decode allocates by, within the file.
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
    const IndexEntry& entry = entries_[chunk];
    const std::string part = chunk_part(chunk);
    // Block header and data are fetched in one read, with the size taken from the index entry; the
    // header's own copy is compared below.
    stored.resize(kBlockHeaderSize + entry.place.stored_size);
    if (read_up_to(*input_.from(entry.place.offset), stored.data(), stored.size()) !=
        stored.size()) {
      fail(source_, part, "the file ends early: it was cut while it was read");
    }
    const BlockHeader block = parse_block_header(stored, source_, part);
    if (block.tag != kChunkTag) fail(source_, part, "the block is not a chunk");
    if (block.stored_size != entry.place.stored_size || block.raw_size != entry.place.raw_size ||
        block.checksum != entry.place.checksum) {
      fail(source_, part, "the chunk's header disagrees with its index entry");
    }
    // Works on a view past the header, so the compressed bytes are not copied.
    open_block(std::string_view(stored).substr(kBlockHeaderSize), block, raw, context, source_,
               part);
    ChunkSummary summary;
    const std::string problem =
        decode_chunk(raw, version_, options_.batch_samples, decoded, summary);
    if (!problem.empty()) fail(source_, part, problem);
    // Comes before the caller hands anything out, so no tile of a chunk that contradicts the index
    // reaches a run.
    const std::string differs = disagreement(entry.summary, summary);
    if (!differs.empty()) fail(source_, part, differs);
  }

  // Decodes chunks first up to end.
  void decode_chunks(std::uint64_t clock_hz, std::size_t first, std::size_t end) {
    // Contiguous ranges of chunks of about equal sample counts, one per thread.
    const std::size_t threads = std::max<std::size_t>(
        1, std::min<std::size_t>(std::max(options_.threads, 1U), end - first));
    // Each chunk weighs its samples plus one, so chunks without samples still count and the total
    // of a non-empty range is never zero.
    std::uint64_t total = 0;
    for (std::size_t chunk = first; chunk < end; ++chunk)
      total += entries_[chunk].summary.sample_count + 1;
    std::vector<std::size_t> starts{first};
    std::uint64_t seen = 0;
    for (std::size_t chunk = first; chunk < end && starts.size() < threads; ++chunk) {
      seen += entries_[chunk].summary.sample_count + 1;
      // Starts a new range once the share of the ranges so far is reached, multiplied out to avoid
      // division. Four chunks of 9 samples on two threads weigh 40; after the second, 20 * 2 >= 40
      // * 1, so the second range starts at chunk 2. One large chunk can leave fewer ranges than
      // threads, but none is empty when there are chunks.
      if (seen * threads >= total * starts.size() && chunk + 1 < end) starts.push_back(chunk + 1);
    }
    starts.push_back(end);
    std::vector<TileRun*> runs;
    // All runs are opened here on the calling thread, in order, before any helper starts. Their
    // addresses are kept, so they must stay valid until the helpers have finished.
    for (std::size_t run = 0; run + 1 < starts.size(); ++run)
      runs.push_back(&open_run_(run, clock_hz));

    // The lowest failed chunk so far, shared by all threads. The two vectors need no lock, as each
    // thread writes only its own run's slot.
    std::atomic<std::uint64_t> first_failed{kNoChunk};
    std::vector<std::exception_ptr> failures(runs.size());
    std::vector<std::uint64_t> failed_chunks(runs.size(), kNoChunk);
    const auto work = [&](std::size_t run) {
      // These buffers serve all chunks of the range. The decoded dictionary holds views into raw,
      // so raw must not change while that dictionary is in use.
      DecodedChunk decoded;
      std::string stored;
      std::string raw;
      // Declared outside the try block so that the handler can tell which chunk failed.
      std::size_t chunk = starts[run];
      try {
        const DecompressContext context;
        // After a failure, threads at later chunks stop, while those at earlier ones carry on,
        // since they may still meet an earlier fault.
        for (; chunk < starts[run + 1] && chunk < first_failed.load(); ++chunk) {
          // Decided from the index entry alone; a skipped chunk's block is neither read nor
          // checked.
          if (options_.skip_chunk && options_.skip_chunk(entries_[chunk].summary)) {
            runs[run]->skip(entries_[chunk].summary);
            continue;
          }
          decode(chunk, decoded, stored, raw, context.context);
          hand_out(decoded, *runs[run]);
        }
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is stored and
        // rethrown after the join.
        failures[run] = std::current_exception();
        failed_chunks[run] = chunk;
        std::uint64_t current = first_failed.load();
        // Only ever lowers the value. A failed exchange reloads current, and the loop ends once
        // this chunk is stored or a smaller one is there: with 4 recorded, a failure at 7 changes
        // nothing.
        while (chunk < current && !first_failed.compare_exchange_weak(current, chunk)) {
        }
      }
    };
    {
      // The destructor joins the helpers at the end of this block, so the failures are read only
      // after every thread is done. The calling thread works on run 0 itself.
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
    // Chunks before the failed one have been handed out or skipped by now, and some after it may
    // have been too, so runs can already hold tiles when this throws.
    if (earliest != runs.size()) std::rethrow_exception(failures[earliest]);
  }

  // The input, options and run opener are held by reference and the source name as a view; all
  // must outlive this object.
  const PositionalInput& input_;
  std::string_view source_;
  const StreamOptions& options_;
  const OpenRun& open_run_;
  std::vector<IndexEntry> entries_;
  std::uint32_t version_ = kCompactVersion;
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
  TileRun& run = open_run(0, header.clock_hz);
  const DecompressContext context;
  std::vector<IndexEntry> seen;
  DecodedChunk decoded;
  std::string stored;
  std::string raw;
  // Counted up from the block sizes, as the source reports no position; it is compared with the
  // offsets in the index and the trailer.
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
    // The tag is looked at before its checksum is verified, but only to name the right part in a
    // fault; parse_block_header verifies it next.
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
      if (get_u64(trailer) != index_place.offset)
        fail(source, "trailer", "the index offset is not where the index is");
      // By now every tile has gone to the run, so a fault found from here on is thrown after
      // delivery.
      const std::vector<IndexEntry> entries = parse_index(raw, get_u64(trailer + 8), source);
      if (entries.size() != seen.size()) {
        fail(source, "index",
             "it lists " + std::to_string(entries.size()) + " chunks but the file holds " +
                 std::to_string(seen.size()));
      }
      for (std::size_t chunk = 0; chunk < seen.size(); ++chunk) {
        // The places were noted while reading and the summaries computed from the decoded tiles,
        // so the index is tested against what was actually there.
        if (!(entries[chunk].place == seen[chunk].place))
          fail(source, chunk_part(chunk),
               "the chunk's place or checksum disagrees with its index entry");
        const std::string differs = disagreement(entries[chunk].summary, seen[chunk].summary);
        if (!differs.empty()) fail(source, chunk_part(chunk), differs);
      }
      char extra = 0;
      // Asks for one more byte, as only a further read can show that the input has ended.
      if (read_up_to(in, &extra, 1) != 0) fail(source, "trailer", "bytes follow the trailer");
      return streamed;
    }
    ChunkSummary summary;
    const std::string problem =
        decode_chunk(raw, header.version, options.batch_samples, decoded, summary);
    if (!problem.empty()) fail(source, part, problem);
    seen.push_back({.place = {.offset = offset,
                              .stored_size = block.stored_size,
                              .raw_size = block.raw_size,
                              .checksum = block.checksum},
                    .summary = std::move(summary)});
    streamed.tile_count += decoded.tile_count;
    // Read back from seen, since the summary was moved into it above.
    streamed.sample_count += seen.back().summary.sample_count;
    offset += kBlockHeaderSize + block.stored_size;
    hand_out(decoded, run);
  }
}

}  // namespace

std::vector<ChunkSummary> compact_index(const PositionalInput& input, std::string_view source) {
  const StreamOptions options;
  // Never called, because summaries opens no runs; it is a named local because the reading keeps a
  // reference to it.
  const OpenRun no_runs;
  return PositionalReading(input, source, options, no_runs).summaries();
}

StreamedProfile stream_compact(const PositionalInput* positional,
                               std::unique_ptr<ByteSource> in_order, std::string_view source,
                               const StreamOptions& options, const OpenRun& open_run) {
  // Random access is preferred when offered, and in_order then stays unused; when positional is
  // null, in_order must hold a source.
  if (positional != nullptr)
    return PositionalReading(*positional, source, options, open_run).read();
  return read_in_order(*in_order, source, options, open_run);
}

}  // namespace detail
}  // namespace quarn_package
