// CompactProfileWriter: tiles are encoded into the columns of the current
// chunk as they come; a full chunk is compressed, checksummed and written,
// and its index entry kept for the end of the file.
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compact_chunk.hpp"
#include "compact_format.hpp"
#include "quarn_package/profile_compact.hpp"
#include "utf8.hpp"

namespace quarn_package {
namespace {

using namespace detail::compact;

// Checks a text that holds a byte above 0x7f; out of line, since almost every text is ASCII.
[[gnu::noinline]] void require_utf8_beyond_ascii(std::string_view text, std::uint32_t physical_tile,
                                                 std::size_t sample) {
  // Returning here is the normal outcome. Otherwise the tile and the sample's position go into the
  // message, so the caller can find the bad text.
  if (detail::first_invalid_utf8(text) == std::string_view::npos) return;
  throw std::invalid_argument("tile " + std::to_string(physical_tile) + ", sample " +
                              std::to_string(sample) + ": the text is not valid UTF-8");
}

// The inline half of the check: an ASCII text is already valid UTF-8, so only a text with a higher
// byte pays for the out-of-line call.
void require_utf8(std::string_view text, std::uint32_t physical_tile, std::size_t sample) {
  if (detail::is_ascii(text)) return;
  require_utf8_beyond_ascii(text, physical_tile, sample);
}

// Checks the operation, kernel and metadata of every sample before any of the tile is encoded, so
// an invalid text throws while the chunk being built is still unchanged.
void check_texts(const TileProfile& tile) {
  for (std::size_t index = 0; index < tile.samples.size(); ++index) {
    const ProfileStep& step = tile.samples[index].step;
    require_utf8(step.operation, tile.physical_tile, index);
    require_utf8(step.kernel, tile.physical_tile, index);
    for (const ProfileMetadata& entry : step.metadata) {
      require_utf8(entry.name, tile.physical_tile, index);
      require_utf8(entry.value, tile.physical_tile, index);
    }
  }
}

// The numbers of a chunk's texts, by an open-addressing table whose slots hold a key of two
// words and the size: for a text of up to 16 bytes the key is the whole text (its first and
// last eight bytes, or four, overlapping), so that a lookup compares three numbers and never
// reads the dictionary; a longer text's key is its first and last eight bytes, and a match is
// confirmed against the dictionary.
class TextNumbers {
 public:
  // Returns the number of `text`, or kAbsent.
  static constexpr std::uint32_t kAbsent = 0xffffffffU;

  // Probes slot by slot from the hash until a match or a free slot. The loop ends because add()
  // keeps at least half the slots free. A table that has never grown has no slot to read, hence
  // the first test.
  std::uint32_t find(std::string_view text, const std::vector<std::string_view>& texts) const {
    if (slots_.empty()) return kAbsent;
    const Key key = key_of(text);
    for (std::size_t at = key.hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.number == kAbsent) return kAbsent;
      // The size must match as well, since a short text and the same text followed by zero bytes
      // have equal key words.
      if (slot.first == key.first && slot.last == key.last && slot.size == text.size() &&
          (text.size() <= 16 || texts[slot.number] == text)) {
        return slot.number;
      }
    }
  }

  // Adds a text known to be absent.
  void add(std::string_view text, std::uint32_t number) {
    // Keeps the table at most half full. The first add makes 64 slots; the 33rd text gives 33 * 2
    // = 66 > 64 and doubles them to 128.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(key_of(text), static_cast<std::uint32_t>(text.size()), number);
    ++count_;
  }

  // Keeps the slots allocated for the next chunk. Old keys may stay behind, because a slot counts
  // as free by its number alone and place() overwrites it whole.
  void clear() {
    for (Slot& slot : slots_) slot.number = kAbsent;
    count_ = 0;
  }

 private:
  struct Key {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t hash = 0;
  };
  struct Slot {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint32_t size = 0;
    std::uint32_t number = kAbsent;
    // Kept so that grow() can place the slot again without the text or a new hash.
    std::uint64_t hash = 0;
  };

  // Builds the key words without reading outside the text. With 11 bytes, `first` holds bytes 0 to
  // 7 and `last` bytes 3 to 10; with 6 bytes they hold 0 to 3 and 2 to 5.
  static Key key_of(std::string_view text) noexcept {
    Key key;
    const char* bytes = text.data();
    const std::size_t size = text.size();
    if (size >= 8) {
      key.first = load_u64(bytes);
      key.last = load_u64(bytes + size - 8);
    } else if (size >= 4) {
      key.first = load_u32(bytes);
      key.last = load_u32(bytes + size - 4);
    } else {
      // Up to three bytes are packed into `first`, lowest byte first, and `last` stays 0: "ab"
      // becomes 0x6261. An empty text reads nothing.
      for (std::size_t at = 0; at < size; ++at)
        key.first |= std::uint64_t{static_cast<unsigned char>(bytes[at])} << (8U * at);
    }
    std::uint64_t hash = (key.first ^ size) * 0x9e3779b97f4a7c15ULL;
    hash = (hash ^ (hash >> 29U) ^ key.last) * 0xbf58476d1ce4e5b9ULL;
    // The slot is picked by the low bits, which a multiplication mixes least, so the high half is
    // folded into them.
    key.hash = hash ^ (hash >> 32U);
    return key;
  }

  // Takes the first free slot from the hash onwards. The caller must have made sure that one
  // exists and that the text is not in the table yet.
  void place(const Key& key, std::uint32_t size, std::uint32_t number) {
    std::size_t at = key.hash & mask_;
    while (slots_[at].number != kAbsent) at = (at + 1) & mask_;
    slots_[at] = {
        .first = key.first, .last = key.last, .size = size, .number = number, .hash = key.hash};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    // The slot count stays a power of two, which `& mask_` relies on to wrap around. Every slot
    // has to be placed again, since the mask decides where it belongs.
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number != kAbsent)
        place({.first = slot.first, .last = slot.last, .hash = slot.hash}, slot.size, slot.number);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

// Holds what lasts for the whole file (stream, offset, index, compression context) and what
// belongs to the current chunk, which reset_chunk() empties.
struct CompactProfileWriter::State {
  // The text last seen in one place of a tile's samples (a metadata entry's
  // name, say) and its number: neighbouring samples mostly repeat it, and
  // comparing costs less than looking it up.
  struct LastText {
    // Points into the tile being added, which the caller owns, so it must not outlive that
    // add_tile() call.
    const std::string* text = nullptr;
    std::uint32_t number = 0;
  };

  std::ostream& out;
  CompactOptions options;
  // Created by the first write_block() and reused for all later blocks; still null if none was
  // written.
  ZSTD_CCtx* context = nullptr;
  // Source of the block offsets, which therefore count from the writer's first byte, not from the
  // start of the stream.
  std::uint64_t written = 0;  // bytes of the file so far
  std::vector<IndexEntry> index;
  bool finished = false;

  // The chunk being built.
  std::string tile_list;
  std::uint64_t chunk_tiles = 0;
  std::uint64_t chunk_samples = 0;
  std::array<std::string, kColumnCount> columns;
  // A text's position here is the number the columns store. The views point into `owned`.
  std::vector<std::string_view> texts;  // in reference order
  TextNumbers references;
  std::deque<std::string>
      owned;  // the bytes behind `texts` and the map's keys; a deque never moves them
  std::string text_bytes;
  SummaryBuilder summary;
  // These three carry over from one tile to the next within a chunk and restart with each chunk,
  // so a chunk's differences never depend on an earlier chunk.
  std::uint32_t previous_phase = 0;
  std::uint32_t previous_epoch = 0;
  std::uint32_t previous_local = 0xffffffffU;
  std::string raw;
  std::string stored;
  std::vector<LastText> last_metadata;  // per metadata place: name, value, name, value...

  State(std::ostream& stream, const CompactOptions& chosen) : out(stream), options(chosen) {}
  ~State() { ZSTD_freeCCtx(context); }

  void write(std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::ios_base::failure("the compact profile could not be written");
    written += bytes.size();
  }

  // Gives a new text the next free number. It is copied first, because the chunk may span several
  // tiles and the caller's strings need not live until the flush; the view and the table entry
  // must refer to that copy.
  std::uint32_t reference(const std::string& text) {
    const std::uint32_t found = references.find(text, texts);
    if (found != TextNumbers::kAbsent) return found;
    const auto number = static_cast<std::uint32_t>(texts.size());
    const std::string& copy = owned.emplace_back(text);
    texts.push_back(copy);
    references.add(copy, number);
    return number;
  }

  std::uint32_t cached_reference(LastText& last, const std::string& text) {
    if (last.text == nullptr || !same_text(*last.text, text))
      last = {.text = &text, .number = reference(text)};
    return last.number;
  }

  void add_tile(const TileProfile& tile) {
    // The pointers left here belong to the previous tile, and their numbers perhaps to a chunk
    // already flushed.
    last_metadata.clear();
    put_varint(tile_list, tile.physical_tile);
    put_varint(tile_list, tile.samples.size());
    ++chunk_tiles;
    chunk_samples += tile.samples.size();
    std::uint32_t previous_end = 0;
    const std::uint32_t first_start = tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
    std::uint64_t span = 0;
    const std::string* last_kernel = nullptr;
    const std::string* last_operation = nullptr;
    std::uint32_t last_kernel_reference = 0;
    std::uint32_t last_operation_reference = 0;
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      // Stores the gap since the previous sample's end. Samples 100 to 150 and 160 to 200 give
      // gaps 100 and 10, and durations 50 and 40. Zigzag keeps a small step backwards, as with
      // overlapping samples, a small number.
      put_varint(columns[kStarts], zigzag(sample.start_cycle - previous_end));
      put_varint(columns[kDurations],
                 static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle));
      previous_end = sample.end_cycle;
      // The largest end relative to the first start, since the last sample need not end last. The
      // sum is taken in 64 bits because two 32-bit values can exceed 32 bits.
      span = std::max(span,
                      std::uint64_t{static_cast<std::uint32_t>(sample.start_cycle - first_start)} +
                          static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle));
      put_varint(columns[kPhases], zigzag(step.phase - previous_phase));
      previous_phase = step.phase;
      put_varint(columns[kEpochs], zigzag(step.epoch - previous_epoch));
      previous_epoch = step.epoch;
      // Stores the difference from the expected next index, so 0, 1, 2 become three zeros. The
      // starting value 0xffffffff wraps around to make 0 the first expected index.
      put_varint(columns[kLocalIndex], zigzag(step.local_index - previous_local - 1U));
      previous_local = step.local_index;
      columns[kKinds].push_back(step.kind == ProfileStepKind::Compute ? '\1' : '\0');
      // Only a change of text is looked up and noted in the summary, so a run of samples with one
      // operation costs a single lookup.
      if (last_operation == nullptr || !same_text(*last_operation, step.operation)) {
        last_operation_reference = reference(step.operation);
        summary.note_operation(last_operation_reference);
        last_operation = &step.operation;
      }
      put_varint(columns[kOperations], last_operation_reference);
      if (last_kernel == nullptr || !same_text(*last_kernel, step.kernel)) {
        last_kernel_reference = reference(step.kernel);
        summary.note_kernel(last_kernel_reference);
        last_kernel = &step.kernel;
      }
      put_varint(columns[kKernels], last_kernel_reference);
      std::string& metadata = columns[kMetadata];
      put_varint(metadata, step.metadata.size());
      // Grows but never shrinks within a tile, so a sample with fewer entries does not lose the
      // texts remembered for the later places.
      if (last_metadata.size() < step.metadata.size() * 2)
        last_metadata.resize(step.metadata.size() * 2);
      for (std::size_t entry = 0; entry < step.metadata.size(); ++entry) {
        put_varint(metadata, cached_reference(last_metadata[2 * entry], step.metadata[entry].name));
        put_varint(metadata,
                   cached_reference(last_metadata[2 * entry + 1], step.metadata[entry].value));
      }
    }
    summary.add(tile.physical_tile, tile.samples.size(), span);
  }

  // Lays the chunk out as tile count, tile list, texts, then columns in array order. Texts and
  // columns each carry their length in front, so a reader can split them again.
  void flush_chunk() {
    // finish() also calls this when the last tile has just closed a chunk; no empty chunk is
    // written then.
    if (chunk_tiles == 0) return;
    raw.clear();
    put_varint(raw, chunk_tiles);
    raw.append(tile_list);
    put_varint(raw, texts.size());
    for (const std::string_view text : texts) {
      put_varint(raw, text.size());
      raw.append(text);
    }
    for (const std::string& column : columns) {
      put_varint(raw, column.size());
      raw.append(column);
    }
    // The block header stores the raw size in 32 bits, so the limit is checked before compressing.
    if (raw.size() > 0xffffffffU) {
      throw std::invalid_argument(
          "a chunk of " + std::to_string(chunk_samples) +
          " samples takes more than 4 GiB: a tile this large cannot be stored");
    }
    const ChunkPlace place = write_block(kChunkTag, raw);
    // The summary refers to texts by number, so it has to be taken before reset_chunk() drops
    // them.
    index.push_back({.place = place, .summary = summary.take(texts)});
    reset_chunk();
  }

  // Numbering starts again at 0, so every chunk carries its own texts. `last_metadata` is left
  // alone here, as add_tile() clears it.
  void reset_chunk() {
    tile_list.clear();
    chunk_tiles = 0;
    chunk_samples = 0;
    for (std::string& column : columns) column.clear();
    texts.clear();
    references.clear();
    owned.clear();
    previous_phase = 0;
    previous_epoch = 0;
    previous_local = 0xffffffffU;
  }

  // Writes one block, a chunk or the index: a header of tag, sizes and checksums, then the
  // compressed bytes. Returns where the block lies.
  ChunkPlace write_block(std::string_view tag, std::string_view bytes) {
    if (context == nullptr) {
      context = ZSTD_createCCtx();
      if (context == nullptr) throw std::bad_alloc();
      // Parameters stay set on the context across ZSTD_compress2 calls, so setting them once is
      // enough.
      ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.compression_level);
      ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    }
    // Room for the worst case, so compression cannot fail for lack of space; the buffer is cut to
    // the real size afterwards.
    stored.resize(ZSTD_compressBound(bytes.size()));
    const std::size_t size =
        ZSTD_compress2(context, stored.data(), stored.size(), bytes.data(), bytes.size());
    if (ZSTD_isError(size) != 0) {
      throw std::runtime_error(std::string("compressing a chunk failed: ") +
                               ZSTD_getErrorName(size));
    }
    stored.resize(size);
    if (stored.size() > 0xffffffffU)
      throw std::invalid_argument("a compressed chunk takes more than 4 GiB");
    // The offset is that of the block's header, as nothing of the block is written yet. The
    // checksum covers the compressed bytes, so damage can be found before decompressing.
    const ChunkPlace place{.offset = written,
                           .stored_size = static_cast<std::uint32_t>(stored.size()),
                           .raw_size = static_cast<std::uint32_t>(bytes.size()),
                           .checksum = crc32(stored)};
    std::string header(tag);
    put_u32(header, place.stored_size);
    put_u32(header, place.raw_size);
    put_u32(header, place.checksum);
    // Covers the tag and the three numbers before it; the checksum is computed before it is
    // appended.
    put_u32(header, crc32(header));
    write(header);
    write(stored);
    return place;
  }
};

// Writes the file header at once, so constructing a writer already changes the stream and may
// throw.
CompactProfileWriter::CompactProfileWriter(std::ostream& out, std::uint64_t clock_hz,
                                           const CompactOptions& options)
    : state_(std::make_unique<State>(out, options)) {
  state_->reset_chunk();
  std::string header(kCompactMagic);
  put_u32(header, kCompactVersion);
  put_u32(header, 0);
  put_u64(header, clock_hz);
  put_u32(header, crc32(header));
  state_->write(header);
}

// Does not call finish(): without that call the tiles of the open chunk, the index and the trailer
// are never written.
CompactProfileWriter::~CompactProfileWriter() = default;

void CompactProfileWriter::add(const TileProfile& tile) {
  check_texts(tile);
  add_checked(tile);
}

// Expects texts that have passed check_texts(). The chunk is closed only after a whole tile, so a
// tile is never split and a chunk may exceed the limit: with a limit of 1000, two tiles of 600
// samples make one chunk of 1200.
void CompactProfileWriter::add_checked(const TileProfile& tile) {
  State& state = *state_;
  if (state.finished) throw std::logic_error("CompactProfileWriter: add after finish");
  state.add_tile(tile);
  if (state.chunk_samples >= state.options.chunk_samples) state.flush_chunk();
}

// Writes the open chunk, then the index, then the trailer; the index needs every chunk's place,
// and the trailer the index's. A second call does nothing.
void CompactProfileWriter::finish() {
  State& state = *state_;
  if (state.finished) return;
  state.flush_chunk();
  std::string index;
  put_varint(index, state.index.size());
  for (const IndexEntry& entry : state.index) put_index_entry(index, entry);
  const ChunkPlace place = state.write_block(kIndexTag, index);
  std::string trailer;
  // The trailer comes last, so a reader can start from the end of the file and reach the index by
  // its offset. Its checksum covers the offset and the count, not the end tag.
  put_u64(trailer, place.offset);
  put_u64(trailer, state.index.size());
  put_u32(trailer, crc32(trailer));
  trailer.append(kEndTag);
  state.write(trailer);
  state.out.flush();
  // Buffered bytes may fail only when flushed, so the stream is tested once more before the file
  // counts as finished.
  if (!state.out) throw std::ios_base::failure("the compact profile could not be written");
  state.finished = true;
}

void write_compact_profile(std::ostream& out, const ProfileReport& report,
                           const CompactOptions& options) {
  // All tiles are checked before the writer exists, so an invalid text leaves `out` untouched;
  // add_checked() then avoids checking twice.
  for (const TileProfile& tile : report.tiles) check_texts(tile);
  CompactProfileWriter writer(out, report.clock_hz, options);
  for (const TileProfile& tile : report.tiles) writer.add_checked(tile);
  writer.finish();
}

}  // namespace quarn_package
