// CompactProfileWriter: tiles are encoded into the columns of the current
// chunk as they come; a full chunk is compressed, checksummed and written,
// and its index entry kept for the end of the file.
#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "column_bytes.hpp"
#include "compact_chunk.hpp"
#include "compact_format.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/timeline.hpp"
#include "text_numbers.hpp"
#include "writer_texts.hpp"

namespace quarn_package {
namespace {

using namespace detail::compact;

// What a writer needs beyond the contents of its chunk: the compression context and the
// buffers, kept from chunk to chunk. They go with the writer: nothing outlives it.
struct Workspace {
  ZSTD_CCtx* context = nullptr;
  std::array<ColumnBytes, kColumnCount> columns;
  std::string raw;
  std::unique_ptr<char[]> stored;
  std::size_t stored_capacity = 0;

  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() { ZSTD_freeCCtx(context); }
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
  // The number of a text of up to 16 bytes, by its key, as seen in one place of a sample.
  struct KnownText {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint32_t size = kNoText;  // never the size of a text it would match
    std::uint32_t number = 0;

    static constexpr std::uint32_t kNoText = 0xffffffffU;

    bool matches(const TextNumbers::Key& key) const noexcept {
      return ((first ^ key.first) | (last ^ key.last) | (size ^ key.size)) == 0;
    }
  };
  // The operation and kernel of the sample at one index of the tile before: tiles mostly run
  // one program, so the sample at the same index mostly names the same texts, and comparing
  // its keys costs less than looking them up.
  struct KnownStep {
    KnownText operation;
    KnownText kernel;
  };
  // Where a text lies in `text_list`.
  struct TextPlace {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // How much of the chunk there was before a tile, to take the tile back out.
  struct Mark {
    std::array<std::size_t, kColumnCount> columns{};
    std::size_t tile_list = 0;
    std::size_t texts = 0;
    std::size_t text_list = 0;
    SummaryBuilder::Mark summary;
    std::uint32_t previous_phase = 0;
    std::uint32_t previous_epoch = 0;
    std::uint32_t previous_local = 0;
  };

  std::ostream& out;
  CompactOptions options;
  std::unique_ptr<Workspace> workspace = std::make_unique<Workspace>();
  bool context_ready = false;  // whether the context has this writer's parameters
  std::uint64_t written = 0;   // bytes of the file so far
  std::vector<IndexEntry> index;
  bool finished = false;

  // The chunk being built.
  std::string tile_list;
  std::uint64_t chunk_tiles = 0;
  std::uint64_t chunk_samples = 0;
  std::array<ColumnBytes, kColumnCount>& columns = workspace->columns;
  // The dictionary as it is stored, each text's length and bytes, in reference order.
  std::string text_list;
  std::vector<TextPlace> texts;
  TextNumbers references;
  SummaryBuilder summary;
  std::uint32_t previous_phase = 0;
  std::uint32_t previous_epoch = 0;
  std::uint32_t previous_local = 0xffffffffU;
  std::string& raw = workspace->raw;
  std::vector<LastText> last_metadata;  // per metadata place: name, value, name, value...
  std::vector<KnownStep> known_steps;   // by sample index; their numbers are of this chunk
  // While columns are added: per text of their pool, its number in this chunk, or kAbsent.
  std::vector<std::uint32_t> pool_numbers;

  State(std::ostream& stream, const CompactOptions& chosen) : out(stream), options(chosen) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void write(std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::ios_base::failure("the compact profile could not be written");
    written += bytes.size();
  }

  std::string_view text(std::uint32_t number) const noexcept {
    return std::string_view(text_list).substr(texts[number].offset, texts[number].size);
  }

  // Returns the number of a text in the chunk's dictionary. A text new to the chunk is checked
  // there, once: std::invalid_argument when it is not valid UTF-8.
  [[gnu::always_inline]] std::uint32_t reference(const std::string& text) {
    return reference(TextNumbers::key_of(text), text);
  }
  [[gnu::always_inline]] std::uint32_t reference(const TextNumbers::Key& key,
                                                 const std::string& text) {
    const std::uint32_t found =
        references.find(key, text, [this](std::uint32_t number) { return this->text(number); });
    if (found != TextNumbers::kAbsent) [[likely]]
      return found;
    return add_text(key, text);
  }

  // The chunk's number of text `number` of a ProfileColumns' pool, looked up once per chunk.
  [[gnu::always_inline]] std::uint32_t pool_reference(const ProfileColumns& pool,
                                                      std::uint32_t number) {
    std::uint32_t& known = pool_numbers[number];
    if (known == TextNumbers::kAbsent) [[unlikely]] {
      const std::string_view text = pool.text(number);
      const TextNumbers::Key key = TextNumbers::key_of(text);
      known = references.find(key, text, [this](std::uint32_t found) { return this->text(found); });
      if (known == TextNumbers::kAbsent) known = add_text(key, text);
    }
    return known;
  }

  [[gnu::noinline]] std::uint32_t add_text(const TextNumbers::Key& key, std::string_view text) {
    if (!valid_utf8(text)) throw InvalidText{};
    const auto number = static_cast<std::uint32_t>(texts.size());
    put_varint(text_list, text.size());
    texts.push_back({.offset = static_cast<std::uint32_t>(text_list.size()),
                     .size = static_cast<std::uint32_t>(text.size())});
    text_list.append(text);
    references.add(key, number);
    return number;
  }

  // The number of a text that `known` may already hold; `known` then holds it.
  [[gnu::always_inline]] std::uint32_t known_reference(KnownText& known, const std::string& text) {
    const TextNumbers::Key key = TextNumbers::key_of(text);
    if (known.matches(key)) return known.number;
    const std::uint32_t number = reference(key, text);
    // A longer text's key is not the whole text: it is looked up each time.
    known = {.first = key.first,
             .last = key.last,
             .size = key.size <= 16 ? key.size : KnownText::kNoText,
             .number = number};
    return number;
  }

  [[gnu::always_inline]] std::uint32_t cached_reference(LastText& last, const std::string& text) {
    if (last.text == nullptr || !same_text(*last.text, text))
      last = {.text = &text, .number = reference(text)};
    return last.number;
  }

  Mark mark() const {
    Mark at{.tile_list = tile_list.size(),
            .texts = texts.size(),
            .text_list = text_list.size(),
            .summary = summary.mark(),
            .previous_phase = previous_phase,
            .previous_epoch = previous_epoch,
            .previous_local = previous_local};
    for (std::size_t column = 0; column < kColumnCount; ++column)
      at.columns[column] = columns[column].size();
    return at;
  }

  // Takes back what a tile added to the chunk after `at`.
  void rewind(const Mark& at) {
    for (std::size_t column = 0; column < kColumnCount; ++column)
      columns[column].resize_down(at.columns[column]);
    tile_list.resize(at.tile_list);
    summary.rewind(at.summary);
    previous_phase = at.previous_phase;
    previous_epoch = at.previous_epoch;
    previous_local = at.previous_local;
    if (texts.size() != at.texts) {
      texts.resize(at.texts);
      text_list.resize(at.text_list);
      references.clear();
      known_steps.clear();
      std::fill(pool_numbers.begin(), pool_numbers.end(), TextNumbers::kAbsent);
      for (std::uint32_t number = 0; number < texts.size(); ++number)
        references.add(TextNumbers::key_of(text(number)), number);
    }
  }

  // Adds a tile to the chunk. When one of its texts is not valid UTF-8, the tile is taken back
  // out and std::invalid_argument names its first sample that holds one.
  void add_tile(const TileProfile& tile) {
    const Mark before = mark();
    std::size_t sample = 0;
    try {
      encode_tile(tile, sample);
    } catch (const InvalidText&) {
      rewind(before);
      refuse_text(tile.physical_tile, sample);
    }
    put_varint(tile_list, tile.physical_tile);
    put_varint(tile_list, tile.samples.size());
    ++chunk_tiles;
    chunk_samples += tile.samples.size();
  }

  // Adds a tile of a profile's columns to the chunk, as add_tile does a tile of records: the
  // same bytes. Its texts are looked up by their pool numbers.
  void add_tile(const ProfileColumns& pool, const TileColumns& tile) {
    const Mark before = mark();
    std::size_t sample = 0;
    try {
      encode_tile(pool, tile, sample);
    } catch (const InvalidText&) {
      rewind(before);
      refuse_text(tile.physical_tile, sample);
    }
    put_varint(tile_list, tile.physical_tile);
    put_varint(tile_list, tile.size());
    ++chunk_tiles;
    chunk_samples += tile.size();
  }

  // Where a tile's numbers go, column by column, while it is encoded: room for every sample is
  // made once, and the numbers are written through these pointers.
  struct NumberCursors {
    char* starts = nullptr;
    char* durations = nullptr;
    char* phases = nullptr;
    char* epochs = nullptr;
    char* locals = nullptr;
    char* kinds = nullptr;
    char* operations = nullptr;
    char* kernels = nullptr;
    std::uint32_t first_start = 0;
    std::uint32_t previous_end = 0;
    std::uint64_t span = 0;
  };

  NumberCursors open_numbers(std::size_t count, std::uint32_t first_start) {
    return {.starts = columns[kStarts].room(count * 5 + kVarint32Room),
            .durations = columns[kDurations].room(count * 5 + kVarint32Room),
            .phases = columns[kPhases].room(count * 5 + kVarint32Room),
            .epochs = columns[kEpochs].room(count * 5 + kVarint32Room),
            .locals = columns[kLocalIndex].room(count * 5 + kVarint32Room),
            .kinds = columns[kKinds].room(count),
            .operations = columns[kOperations].room(count * 5 + kVarint32Room),
            .kernels = columns[kKernels].room(count * 5 + kVarint32Room),
            .first_start = first_start};
  }

  // Writes a sample's readings, step numbers and kind.
  [[gnu::always_inline]] void put_numbers(NumberCursors& at, std::uint32_t start, std::uint32_t end,
                                          std::uint32_t phase, std::uint32_t epoch,
                                          std::uint32_t local, bool compute) {
    const std::uint32_t duration = end - start;
    at.starts = put_varint32(at.starts, zigzag(start - at.previous_end));
    at.durations = put_varint32(at.durations, duration);
    at.previous_end = end;
    at.span = std::max(at.span, sample_end(offset_on_timeline(start, at.first_start), duration));
    at.phases = put_small_varint32(at.phases, zigzag(phase - previous_phase));
    previous_phase = phase;
    at.epochs = put_small_varint32(at.epochs, zigzag(epoch - previous_epoch));
    previous_epoch = epoch;
    at.locals = put_small_varint32(at.locals, zigzag(local - previous_local - 1U));
    previous_local = local;
    *at.kinds++ = compute ? '\1' : '\0';
  }

  // Writes a sample's operation and kernel numbers and notes them for the chunk's summary.
  [[gnu::always_inline]] void put_texts(NumberCursors& at, std::uint32_t operation,
                                        std::uint32_t kernel) {
    summary.note_operation(operation);
    at.operations = put_small_varint32(at.operations, operation);
    summary.note_kernel(kernel);
    at.kernels = put_small_varint32(at.kernels, kernel);
  }

  // Opens a sample's metadata in its column, with room for `entries` pairs.
  char* open_metadata(std::size_t entries) {
    ColumnBytes& metadata_column = columns[kMetadata];
    char* metadata = metadata_column.room(10 + entries * 10 + kVarint32Room);
    if (entries < 0x80) [[likely]] {
      *metadata++ = static_cast<char>(entries);
      return metadata;
    }
    metadata_column.commit(metadata);
    append_varint(metadata_column, entries);
    return metadata_column.room(entries * 10 + kVarint32Room);
  }

  // Takes the numbers written; a text refused before this leaves the columns as they were.
  void close_numbers(const NumberCursors& at, std::uint32_t physical_tile, std::size_t count) {
    columns[kStarts].commit(at.starts);
    columns[kDurations].commit(at.durations);
    columns[kPhases].commit(at.phases);
    columns[kEpochs].commit(at.epochs);
    columns[kLocalIndex].commit(at.locals);
    columns[kKinds].commit(at.kinds);
    columns[kOperations].commit(at.operations);
    columns[kKernels].commit(at.kernels);
    summary.add(physical_tile, count, at.span);
  }

  void encode_tile(const ProfileColumns& pool, const TileColumns& tile, std::size_t& sample) {
    const std::size_t count = tile.size();
    NumberCursors at = open_numbers(count, count == 0 ? 0 : tile.start_cycle[0]);
    for (sample = 0; sample < count; ++sample) {
      put_numbers(at, tile.start_cycle[sample], tile.end_cycle[sample], tile.phase[sample],
                  tile.epoch[sample], tile.local_index[sample], tile.kind[sample] == 1);
      const std::uint32_t operation = pool_reference(pool, tile.operation[sample]);
      put_texts(at, operation, pool_reference(pool, tile.kernel[sample]));
      const std::span<const MetadataTexts> entries = pool.metadata(tile.metadata[sample]);
      char* metadata = open_metadata(entries.size());
      for (const MetadataTexts& entry : entries) {
        metadata = put_small_varint32(metadata, pool_reference(pool, entry.name));
        metadata = put_small_varint32(metadata, pool_reference(pool, entry.value));
      }
      columns[kMetadata].commit(metadata);
    }
    close_numbers(at, tile.physical_tile, count);
  }

  // Encodes the samples of a tile into the columns; `sample` follows the one being encoded.
  void encode_tile(const TileProfile& tile, std::size_t& sample) {
    last_metadata.clear();
    const std::size_t count = tile.samples.size();
    if (known_steps.size() < count) known_steps.resize(count);
    NumberCursors at = open_numbers(count, count == 0 ? 0 : tile.samples.front().start_cycle);
    for (sample = 0; sample < count; ++sample) {
      const CycleSample& current = tile.samples[sample];
      const ProfileStep& step = current.step;
      put_numbers(at, current.start_cycle, current.end_cycle, step.phase, step.epoch,
                  step.local_index, step.kind == ProfileStepKind::Compute);
      KnownStep& known = known_steps[sample];
      const std::uint32_t operation = known_reference(known.operation, step.operation);
      put_texts(at, operation, known_reference(known.kernel, step.kernel));
      const std::size_t entries = step.metadata.size();
      if (last_metadata.size() < entries * 2) last_metadata.resize(entries * 2);
      char* metadata = open_metadata(entries);
      for (std::size_t entry = 0; entry < entries; ++entry) {
        const ProfileMetadata& item = step.metadata[entry];
        const std::uint32_t name = cached_reference(last_metadata[2 * entry], item.name);
        metadata = put_small_varint32(metadata, name);
        const std::uint32_t value = cached_reference(last_metadata[2 * entry + 1], item.value);
        metadata = put_small_varint32(metadata, value);
      }
      columns[kMetadata].commit(metadata);
    }
    close_numbers(at, tile.physical_tile, count);
  }

  void flush_chunk() {
    if (chunk_tiles == 0) return;
    raw.clear();
    put_varint(raw, chunk_tiles);
    raw.append(tile_list);
    put_varint(raw, texts.size());
    raw.append(text_list);
    for (const ColumnBytes& column : columns) {
      put_varint(raw, column.size());
      raw.append(column.view());
    }
    if (raw.size() > 0xffffffffU) {
      throw std::invalid_argument(
          "a chunk of " + std::to_string(chunk_samples) +
          " samples takes more than 4 GiB: a tile this large cannot be stored");
    }
    const ChunkPlace place = write_block(kChunkTag, raw);
    std::vector<std::string_view> dictionary(texts.size());
    for (std::uint32_t number = 0; number < texts.size(); ++number)
      dictionary[number] = text(number);
    index.push_back({.place = place, .summary = summary.take(dictionary)});
    reset_chunk();
  }

  void reset_chunk() {
    tile_list.clear();
    chunk_tiles = 0;
    chunk_samples = 0;
    for (ColumnBytes& column : columns) column.clear();
    texts.clear();
    text_list.clear();
    references.clear();
    known_steps.clear();
    std::fill(pool_numbers.begin(), pool_numbers.end(), TextNumbers::kAbsent);
    previous_phase = 0;
    previous_epoch = 0;
    previous_local = 0xffffffffU;
  }

  ChunkPlace write_block(std::string_view tag, std::string_view bytes) {
    Workspace& space = *workspace;
    if (!context_ready) {
      if (space.context == nullptr) space.context = ZSTD_createCCtx();
      if (space.context == nullptr) throw std::bad_alloc();
      ZSTD_CCtx_reset(space.context, ZSTD_reset_session_and_parameters);
      ZSTD_CCtx_setParameter(space.context, ZSTD_c_compressionLevel, options.compression_level);
      ZSTD_CCtx_setParameter(space.context, ZSTD_c_contentSizeFlag, 1);
      context_ready = true;
    }
    // The compressed bytes go to a buffer kept from chunk to chunk and never cleared first.
    const std::size_t bound = ZSTD_compressBound(bytes.size());
    if (space.stored_capacity < bound) {
      space.stored = std::make_unique_for_overwrite<char[]>(bound);
      space.stored_capacity = bound;
    }
    const std::size_t size = ZSTD_compress2(space.context, space.stored.get(),
                                            space.stored_capacity, bytes.data(), bytes.size());
    if (ZSTD_isError(size) != 0) {
      throw std::runtime_error(std::string("compressing a chunk failed: ") +
                               ZSTD_getErrorName(size));
    }
    if (size > 0xffffffffU) throw std::invalid_argument("a compressed chunk takes more than 4 GiB");
    const std::string_view compressed(space.stored.get(), size);
    const ChunkPlace place{.offset = written,
                           .stored_size = static_cast<std::uint32_t>(size),
                           .raw_size = static_cast<std::uint32_t>(bytes.size()),
                           .checksum = crc32(compressed)};
    std::string header(tag);
    put_u32(header, place.stored_size);
    put_u32(header, place.raw_size);
    put_u32(header, place.checksum);
    put_u32(header, crc32(header));
    write(header);
    write(compressed);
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
  // Each text is checked when it enters the chunk's dictionary; a tile refused there is taken
  // back out of the chunk.
  State& state = *state_;
  if (state.finished) throw std::logic_error("CompactProfileWriter: add after finish");
  state.add_tile(tile);
  if (state.chunk_samples >= state.options.chunk_samples) state.flush_chunk();
}

void CompactProfileWriter::add(const ProfileColumns& tiles) {
  State& state = *state_;
  if (state.finished) throw std::logic_error("CompactProfileWriter: add after finish");
  state.pool_numbers.assign(tiles.text_count(), TextNumbers::kAbsent);
  for (std::size_t index = 0; index < tiles.tile_count(); ++index) {
    state.add_tile(tiles, tiles.tile(index));
    if (state.chunk_samples >= state.options.chunk_samples) state.flush_chunk();
  }
  state.pool_numbers.clear();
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

void write_compact_profile(std::ostream& out, const ProfileColumns& columns,
                           const CompactOptions& options) {
  // Every text of the pool is checked before the first byte is written, once each.
  for (std::size_t index = 0; index < columns.tile_count(); ++index) {
    const TileColumns tile = columns.tile(index);
    for (std::size_t row = 0; row < tile.size(); ++row) {
      bool valid = valid_utf8(columns.text(tile.operation[row])) &&
                   valid_utf8(columns.text(tile.kernel[row]));
      for (const MetadataTexts& entry : columns.metadata(tile.metadata[row])) {
        valid =
            valid && valid_utf8(columns.text(entry.name)) && valid_utf8(columns.text(entry.value));
      }
      if (!valid) refuse_text(tile.physical_tile, row);
    }
  }
  CompactProfileWriter writer(out, columns.clock_hz(), options);
  writer.add(columns);
  writer.finish();
}

void write_compact_profile(std::ostream& out, const ProfileReport& report,
                           const CompactOptions& options) {
  // Every text is checked before the first byte is written, so that a refused profile writes
  // nothing; the writer's own check, as texts enter a chunk's dictionary, then never fails.
  for (const TileProfile& tile : report.tiles) check_texts(tile);
  CompactProfileWriter writer(out, report.clock_hz, options);
  for (const TileProfile& tile : report.tiles) writer.add(tile);
  writer.finish();
}

}  // namespace quarn_package
