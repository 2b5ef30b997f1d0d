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
#include <unordered_map>
#include <vector>

#include "compact_chunk.hpp"
#include "compact_format.hpp"
#include "quarn_package/profile_compact.hpp"
#include "utf8.hpp"

namespace quarn_package {
namespace {

using namespace detail::compact;

void require_utf8(std::string_view text, std::uint32_t physical_tile, std::size_t sample) {
  if (detail::is_ascii(text) || detail::first_invalid_utf8(text) == std::string_view::npos) return;
  throw std::invalid_argument("tile " + std::to_string(physical_tile) + ", sample " +
                              std::to_string(sample) + ": the text is not valid UTF-8");
}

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

// A hash of a short text that reads it eight bytes at a time.
struct TextHash {
  std::size_t operator()(std::string_view text) const noexcept {
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ text.size();
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, 8);
      hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
      hash ^= hash >> 32U;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + at, text.size() - at);
    hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ULL;
    return static_cast<std::size_t>(hash ^ (hash >> 29U));
  }
};

}  // namespace

struct CompactProfileWriter::State {
  // The text last seen in one place of a tile's samples (a metadata entry's
  // name, say) and its number: neighbouring samples mostly repeat it, and
  // comparing costs less than looking it up.
  struct LastText {
    const std::string* text = nullptr;
    std::uint32_t number = 0;
  };

  std::ostream& out;
  CompactOptions options;
  ZSTD_CCtx* context = nullptr;
  std::uint64_t written = 0;  // bytes of the file so far
  std::vector<IndexEntry> index;
  bool finished = false;

  // The chunk being built.
  std::string tile_list;
  std::uint64_t chunk_tiles = 0;
  std::uint64_t chunk_samples = 0;
  std::array<std::string, kColumnCount> columns;
  std::vector<std::string_view> texts;  // in reference order
  std::unordered_map<std::string_view, std::uint32_t, TextHash> references;
  std::deque<std::string>
      owned;  // the bytes behind `texts` and the map's keys; a deque never moves them
  std::string text_bytes;
  SummaryBuilder summary;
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

  std::uint32_t reference(const std::string& text) {
    const auto found = references.find(text);
    if (found != references.end()) return found->second;
    const auto number = static_cast<std::uint32_t>(texts.size());
    const std::string& copy = owned.emplace_back(text);
    texts.push_back(copy);
    references.emplace(copy, number);
    return number;
  }

  std::uint32_t cached_reference(LastText& last, const std::string& text) {
    if (last.text == nullptr || *last.text != text)
      last = {.text = &text, .number = reference(text)};
    return last.number;
  }

  void add_tile(const TileProfile& tile) {
    last_metadata.clear();
    put_varint(tile_list, tile.physical_tile);
    put_varint(tile_list, tile.samples.size());
    ++chunk_tiles;
    chunk_samples += tile.samples.size();
    summary.add(tile);
    std::uint32_t previous_end = 0;
    const std::string* last_kernel = nullptr;
    const std::string* last_operation = nullptr;
    std::uint32_t last_kernel_reference = 0;
    std::uint32_t last_operation_reference = 0;
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      put_varint(columns[kStarts], zigzag(sample.start_cycle - previous_end));
      put_varint(columns[kDurations],
                 static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle));
      previous_end = sample.end_cycle;
      put_varint(columns[kPhases], zigzag(step.phase - previous_phase));
      previous_phase = step.phase;
      put_varint(columns[kEpochs], zigzag(step.epoch - previous_epoch));
      previous_epoch = step.epoch;
      put_varint(columns[kLocalIndex], zigzag(step.local_index - previous_local - 1U));
      previous_local = step.local_index;
      columns[kKinds].push_back(step.kind == ProfileStepKind::Compute ? '\1' : '\0');
      if (last_operation == nullptr || *last_operation != step.operation) {
        last_operation_reference = reference(step.operation);
        summary.note_operation(last_operation_reference);
        last_operation = &step.operation;
      }
      put_varint(columns[kOperations], last_operation_reference);
      if (last_kernel == nullptr || *last_kernel != step.kernel) {
        last_kernel_reference = reference(step.kernel);
        summary.note_kernel(last_kernel_reference);
        last_kernel = &step.kernel;
      }
      put_varint(columns[kKernels], last_kernel_reference);
      std::string& metadata = columns[kMetadata];
      put_varint(metadata, step.metadata.size());
      if (last_metadata.size() < step.metadata.size() * 2)
        last_metadata.resize(step.metadata.size() * 2);
      for (std::size_t entry = 0; entry < step.metadata.size(); ++entry) {
        put_varint(metadata, cached_reference(last_metadata[2 * entry], step.metadata[entry].name));
        put_varint(metadata,
                   cached_reference(last_metadata[2 * entry + 1], step.metadata[entry].value));
      }
    }
  }

  void flush_chunk() {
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
    if (raw.size() > 0xffffffffU) {
      throw std::invalid_argument(
          "a chunk of " + std::to_string(chunk_samples) +
          " samples takes more than 4 GiB: a tile this large cannot be stored");
    }
    const ChunkPlace place = write_block(kChunkTag, raw);
    index.push_back({.place = place, .summary = summary.take(texts)});
    reset_chunk();
  }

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

  ChunkPlace write_block(std::string_view tag, std::string_view bytes) {
    if (context == nullptr) {
      context = ZSTD_createCCtx();
      if (context == nullptr) throw std::bad_alloc();
      ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.compression_level);
      ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    }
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
    const ChunkPlace place{.offset = written,
                           .stored_size = static_cast<std::uint32_t>(stored.size()),
                           .raw_size = static_cast<std::uint32_t>(bytes.size()),
                           .checksum = crc32(stored)};
    std::string header(tag);
    put_u32(header, place.stored_size);
    put_u32(header, place.raw_size);
    put_u32(header, place.checksum);
    put_u32(header, crc32(header));
    write(header);
    write(stored);
    return place;
  }
};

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

CompactProfileWriter::~CompactProfileWriter() = default;

void CompactProfileWriter::add(const TileProfile& tile) {
  check_texts(tile);
  add_checked(tile);
}

void CompactProfileWriter::add_checked(const TileProfile& tile) {
  State& state = *state_;
  if (state.finished) throw std::logic_error("CompactProfileWriter: add after finish");
  state.add_tile(tile);
  if (state.chunk_samples >= state.options.chunk_samples) state.flush_chunk();
}

void CompactProfileWriter::finish() {
  State& state = *state_;
  if (state.finished) return;
  state.flush_chunk();
  std::string index;
  put_varint(index, state.index.size());
  for (const IndexEntry& entry : state.index) put_index_entry(index, entry);
  const ChunkPlace place = state.write_block(kIndexTag, index);
  std::string trailer;
  put_u64(trailer, place.offset);
  put_u64(trailer, state.index.size());
  put_u32(trailer, crc32(trailer));
  trailer.append(kEndTag);
  state.write(trailer);
  state.out.flush();
  if (!state.out) throw std::ios_base::failure("the compact profile could not be written");
  state.finished = true;
}

void write_compact_profile(std::ostream& out, const ProfileReport& report,
                           const CompactOptions& options) {
  for (const TileProfile& tile : report.tiles) check_texts(tile);
  CompactProfileWriter writer(out, report.clock_hz, options);
  for (const TileProfile& tile : report.tiles) writer.add_checked(tile);
  writer.finish();
}

}  // namespace quarn_package
