// CompactProfileWriter: tiles are encoded into the columns of the current
// chunk as they come; a full chunk is coded in blocks, compressed,
// checksummed and written, and its index entry kept for the end of the file.
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "compact_chunk.hpp"
#include "compact_format.hpp"
#include "quarn_codec/byte_blocks.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/timeline.hpp"
#include "text_numbers.hpp"
#include "writer_texts.hpp"

namespace quarn_package {
namespace {

using namespace detail::compact;
using detail::block_bytes_bound;
using detail::encode_blocks;

// What a writer needs beyond the contents of its chunk: the compression context and the
// buffers, kept from chunk to chunk. They go with the writer: nothing outlives it.
struct Workspace {
  ZSTD_CCtx* context = nullptr;
  std::string raw;
  std::unique_ptr<char[]> blocks;  // one column's blocks, before they join the chunk
  std::size_t blocks_capacity = 0;
  std::unique_ptr<char[]> stored;
  std::size_t stored_capacity = 0;

  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() { ZSTD_freeCCtx(context); }
};

// A column of numbers that grows a tile at a time and is written through a pointer.
class Numbers {
 public:
  // Makes room for `count` more numbers and returns where they go.
  std::uint32_t* extend(std::size_t count) {
    if (capacity_ - size_ < count) grow(count);
    std::uint32_t* at = data_.get() + size_;
    size_ += count;
    return at;
  }
  void resize_down(std::size_t size) noexcept { size_ = size; }
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  const std::uint32_t* data() const noexcept { return data_.get(); }

 private:
  void grow(std::size_t count) {
    const std::size_t capacity = std::max({std::size_t{4096}, capacity_ * 2, size_ + count});
    auto data = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_ * sizeof(std::uint32_t));
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<std::uint32_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The columns stored as blocks of numbers: every column but the kinds, which are bytes.
constexpr std::array<Column, 8> kNumberColumns{kStarts,     kDurations,  kPhases,  kEpochs,
                                               kLocalIndex, kOperations, kKernels, kMetadata};

}  // namespace

struct CompactProfileWriter::State {
  // Where a text lies in `text_list`.
  struct TextPlace {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // How much of the chunk there was before a tile, to take the tile back out.
  struct Mark {
    std::size_t samples = 0;
    std::size_t tile_list = 0;
    std::size_t texts = 0;
    std::size_t text_list = 0;
    std::size_t lists = 0;
    std::size_t list_bytes = 0;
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
  std::array<Numbers, kColumnCount> numbers;  // by Column; kKinds stays empty
  std::string kinds;
  // The dictionary as it is stored, each text's length and bytes, in number order; text 0 is
  // the empty text.
  std::string text_list;
  std::vector<TextPlace> texts;
  TextNumbers references;
  // The distinct metadata lists as they are stored, in number order; list 0 is the empty list.
  // Each list's key is its entries' chunk numbers as bytes.
  std::string list_bytes;
  std::vector<std::string> list_keys;
  std::unordered_map<std::string, std::uint32_t> list_numbers;
  std::vector<MetadataTexts> list_entries;  // a list being numbered
  SummaryBuilder summary;
  std::uint32_t previous_phase = 0;
  std::uint32_t previous_epoch = 0;
  std::uint32_t previous_local = 0xffffffffU;
  std::string& raw = workspace->raw;
  // While columns are added: per text and per metadata list of their pools, its number in this
  // chunk, or kAbsent.
  std::vector<std::uint32_t> pool_numbers;
  std::vector<std::uint32_t> pool_lists;
  // A tile given as records, turned into columns.
  ProfileColumns tile_columns;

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

  // The chunk's number of text `number` of a ProfileColumns' pool. A text new to the chunk is
  // checked there, once: InvalidText when it is not valid UTF-8.
  [[gnu::noinline]] std::uint32_t pool_text(const ProfileColumns& pool, std::uint32_t number) {
    std::uint32_t& known = pool_numbers[number];
    if (known == TextNumbers::kAbsent) {
      const std::string_view text = pool.text(number);
      const TextNumbers::Key key = TextNumbers::key_of(text);
      known = references.find(key, text, [this](std::uint32_t found) { return this->text(found); });
      if (known == TextNumbers::kAbsent) known = add_text(key, text);
    }
    return known;
  }

  std::uint32_t add_text(const TextNumbers::Key& key, std::string_view text) {
    if (!valid_utf8(text)) throw InvalidText{};
    const auto number = static_cast<std::uint32_t>(texts.size());
    put_varint(text_list, text.size());
    texts.push_back({.offset = static_cast<std::uint32_t>(text_list.size()),
                     .size = static_cast<std::uint32_t>(text.size())});
    text_list.append(text);
    references.add(key, number);
    return number;
  }

  // The chunk's number of metadata list `number` of a pool, its texts numbered in the chunk.
  [[gnu::noinline]] std::uint32_t pool_list(const ProfileColumns& pool, std::uint32_t number) {
    std::uint32_t& known = pool_lists[number];
    if (known != TextNumbers::kAbsent) return known;
    list_entries.clear();
    for (const MetadataTexts& entry : pool.metadata(number))
      list_entries.push_back(
          {.name = pool_text(pool, entry.name), .value = pool_text(pool, entry.value)});
    std::string key(reinterpret_cast<const char*>(list_entries.data()),
                    list_entries.size() * sizeof(MetadataTexts));
    const auto [place, added] =
        list_numbers.try_emplace(key, static_cast<std::uint32_t>(list_keys.size()));
    if (added) {
      put_varint(list_bytes, list_entries.size());
      for (const MetadataTexts& entry : list_entries) {
        put_varint(list_bytes, entry.name);
        put_varint(list_bytes, entry.value);
      }
      list_keys.push_back(std::move(key));
    }
    known = place->second;
    return known;
  }

  Mark mark() const {
    return {.samples = kinds.size(),
            .tile_list = tile_list.size(),
            .texts = texts.size(),
            .text_list = text_list.size(),
            .lists = list_keys.size(),
            .list_bytes = list_bytes.size(),
            .summary = summary.mark(),
            .previous_phase = previous_phase,
            .previous_epoch = previous_epoch,
            .previous_local = previous_local};
  }

  // Takes back what a tile added to the chunk after `at`.
  void rewind(const Mark& at) {
    for (const Column column : kNumberColumns) numbers[column].resize_down(at.samples);
    kinds.resize(at.samples);
    tile_list.resize(at.tile_list);
    summary.rewind(at.summary);
    previous_phase = at.previous_phase;
    previous_epoch = at.previous_epoch;
    previous_local = at.previous_local;
    if (texts.size() != at.texts || list_keys.size() != at.lists) {
      texts.resize(at.texts);
      text_list.resize(at.text_list);
      references.clear();
      for (std::uint32_t number = 0; number < texts.size(); ++number)
        references.add(TextNumbers::key_of(text(number)), number);
      for (std::size_t list = at.lists; list < list_keys.size(); ++list)
        list_numbers.erase(list_keys[list]);
      list_keys.resize(at.lists);
      list_bytes.resize(at.list_bytes);
      std::fill(pool_numbers.begin(), pool_numbers.end(), TextNumbers::kAbsent);
      std::fill(pool_lists.begin(), pool_lists.end(), TextNumbers::kAbsent);
    }
  }

  // Adds a tile of a profile's columns to the chunk. When one of its texts is not valid UTF-8,
  // the tile is taken back out and std::invalid_argument names its first sample that holds one.
  void add_tile(const ProfileColumns& pool, const TileColumns& tile) {
    const Mark before = mark();
    try {
      encode_tile(pool, tile);
    } catch (const InvalidText&) {
      rewind(before);
      for (std::size_t row = 0; row < tile.size(); ++row) {
        bool valid =
            valid_utf8(pool.text(tile.operation[row])) && valid_utf8(pool.text(tile.kernel[row]));
        for (const MetadataTexts& entry : pool.metadata(tile.metadata[row]))
          valid = valid && valid_utf8(pool.text(entry.name)) && valid_utf8(pool.text(entry.value));
        if (!valid) refuse_text(tile.physical_tile, row);
      }
      throw;
    }
    put_varint(tile_list, tile.physical_tile);
    put_varint(tile_list, tile.size());
    ++chunk_tiles;
    chunk_samples += tile.size();
  }

  // Adds a tile of records, turned into columns first.
  void add_tile(const TileProfile& tile) {
    ProfileColumns& columns = tile_columns;
    columns.clear();
    columns.add_tile(tile.physical_tile);
    columns.reserve_samples(tile.samples.size());
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      list_entries.clear();
      for (const ProfileMetadata& entry : step.metadata)
        list_entries.push_back(
            {.name = columns.add_text(entry.name), .value = columns.add_text(entry.value)});
      columns.add_sample({.start_cycle = sample.start_cycle,
                          .end_cycle = sample.end_cycle,
                          .phase = step.phase,
                          .epoch = step.epoch,
                          .local_index = step.local_index,
                          .kind = step.kind,
                          .operation = columns.add_text(step.operation),
                          .kernel = columns.add_text(step.kernel),
                          .metadata = columns.add_metadata(list_entries)});
    }
    open_pools(columns);
    add_tile(columns, columns.tile(0));
  }

  // Starts the numbering of a new pool's texts and lists in the chunk.
  void open_pools(const ProfileColumns& pool) {
    pool_numbers.assign(pool.text_count(), TextNumbers::kAbsent);
    pool_lists.assign(pool.metadata_count(), TextNumbers::kAbsent);
  }

  // The chunk's numbers of a column of pool numbers, through `known`, an array by pool number
  // (kAbsent for one not yet numbered in the chunk); the summary notes each change.
  template <typename Resolve>
  [[gnu::always_inline]] static void renumber(std::span<const std::uint32_t> from,
                                              std::uint32_t* to, const std::uint32_t* known,
                                              const Resolve& resolve) {
    for (std::size_t row = 0; row < from.size(); ++row) {
      std::uint32_t number = known[from[row]];
      if (number == TextNumbers::kAbsent) [[unlikely]]
        number = resolve(from[row]);
      to[row] = number;
    }
  }

  void note_texts(const std::uint32_t* operations, const std::uint32_t* kernels,
                  std::size_t count) {
    std::uint32_t last_operation = TextNumbers::kAbsent;
    std::uint32_t last_kernel = TextNumbers::kAbsent;
    for (std::size_t row = 0; row < count; ++row) {
      if (operations[row] != last_operation) {
        last_operation = operations[row];
        summary.note_operation(last_operation);
      }
      if (kernels[row] != last_kernel) {
        last_kernel = kernels[row];
        summary.note_kernel(last_kernel);
      }
    }
  }

  // Encodes a tile's samples into the chunk's columns: each column in a pass of its own, the
  // texts and lists by their pool numbers through arrays.
  void encode_tile(const ProfileColumns& pool, const TileColumns& tile) {
    const std::size_t count = tile.size();
    std::uint32_t* const operations = numbers[kOperations].extend(count);
    std::uint32_t* const kernels = numbers[kKernels].extend(count);
    std::uint32_t* const lists = numbers[kMetadata].extend(count);
    std::uint32_t* const starts = numbers[kStarts].extend(count);
    std::uint32_t* const durations = numbers[kDurations].extend(count);
    std::uint32_t* const phases = numbers[kPhases].extend(count);
    std::uint32_t* const epochs = numbers[kEpochs].extend(count);
    std::uint32_t* const locals = numbers[kLocalIndex].extend(count);
    // Texts first: a text refused leaves the rest of the chunk's state untouched.
    const auto text_of = [&](std::uint32_t number) { return pool_text(pool, number); };
    renumber(tile.operation, operations, pool_numbers.data(), text_of);
    renumber(tile.kernel, kernels, pool_numbers.data(), text_of);
    renumber(tile.metadata, lists, pool_lists.data(),
             [&](std::uint32_t number) { return pool_list(pool, number); });
    note_texts(operations, kernels, count);

    const std::uint32_t* const start = tile.start_cycle.data();
    const std::uint32_t* const end = tile.end_cycle.data();
    std::uint64_t span = 0;
    if (count != 0) {
      starts[0] = zigzag(start[0]);
      for (std::size_t row = 1; row < count; ++row) starts[row] = zigzag(start[row] - end[row - 1]);
      const std::uint32_t first = start[0];
      for (std::size_t row = 0; row < count; ++row) {
        durations[row] = end[row] - start[row];
        span = std::max(span, sample_end(offset_on_timeline(start[row], first), durations[row]));
      }
    }
    previous_phase = differences(tile.phase, phases, previous_phase, 0);
    previous_epoch = differences(tile.epoch, epochs, previous_epoch, 0);
    previous_local = differences(tile.local_index, locals, previous_local, 1);
    const std::size_t at = kinds.size();
    kinds.resize(at + count);
    std::copy_n(tile.kind.data(), count, kinds.data() + at);
    summary.add(tile.physical_tile, count, span);
  }

  // zigzag(value - the previous value - step) for each value; returns the last value.
  static std::uint32_t differences(std::span<const std::uint32_t> values, std::uint32_t* out,
                                   std::uint32_t previous, std::uint32_t step) noexcept {
    if (values.empty()) return previous;
    out[0] = zigzag(values[0] - previous - step);
    for (std::size_t row = 1; row < values.size(); ++row)
      out[row] = zigzag(values[row] - values[row - 1] - step);
    return values.back();
  }

  // Appends a column's numbers to the chunk as blocks, after their byte length.
  void put_blocks(const Numbers& column) {
    Workspace& space = *workspace;
    const std::size_t bound = block_bytes_bound(column.size());
    if (space.blocks_capacity < bound) {
      space.blocks = std::make_unique_for_overwrite<char[]>(bound);
      space.blocks_capacity = bound;
    }
    const char* end = encode_blocks(column.data(), column.size(), space.blocks.get());
    const auto size = static_cast<std::size_t>(end - space.blocks.get());
    put_varint(raw, size);
    raw.append(space.blocks.get(), size);
  }

  void flush_chunk() {
    if (chunk_tiles == 0) return;
    raw.clear();
    put_varint(raw, chunk_tiles);
    raw.append(tile_list);
    put_varint(raw, texts.size());
    raw.append(text_list);
    put_varint(raw, list_keys.size());
    raw.append(list_bytes);
    for (std::size_t column = 0; column < kColumnCount; ++column) {
      if (column == kKinds) {
        put_varint(raw, kinds.size());
        raw.append(kinds);
      } else {
        put_blocks(numbers[column]);
      }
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
    for (Numbers& column : numbers) column.clear();
    kinds.clear();
    texts.clear();
    text_list.clear();
    references.clear();
    list_bytes.clear();
    list_keys.clear();
    list_numbers.clear();
    std::fill(pool_numbers.begin(), pool_numbers.end(), TextNumbers::kAbsent);
    std::fill(pool_lists.begin(), pool_lists.end(), TextNumbers::kAbsent);
    // Text 0 is the empty text and list 0 the empty list in every chunk, as in every pool, so
    // that a reader's pool numbers them alike.
    add_text(TextNumbers::key_of(std::string_view("")), std::string_view(""));
    list_keys.emplace_back();
    list_numbers.emplace(std::string(), 0);
    put_varint(list_bytes, 0);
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
  state.open_pools(tiles);
  for (std::size_t index = 0; index < tiles.tile_count(); ++index) {
    state.add_tile(tiles, tiles.tile(index));
    if (state.chunk_samples >= state.options.chunk_samples) state.flush_chunk();
  }
  state.pool_numbers.clear();
  state.pool_lists.clear();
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
  // Every text of the pool is checked before the first byte is written, once each; only when
  // one fails are the samples searched for the first that holds it.
  std::vector<bool> invalid(columns.text_count(), false);
  bool any_invalid = false;
  for (std::uint32_t text = 0; text < columns.text_count(); ++text) {
    invalid[text] = !valid_utf8(columns.text(text));
    any_invalid = any_invalid || invalid[text];
  }
  if (any_invalid) {
    for (std::size_t index = 0; index < columns.tile_count(); ++index) {
      const TileColumns tile = columns.tile(index);
      for (std::size_t row = 0; row < tile.size(); ++row) {
        bool held = invalid[tile.operation[row]] || invalid[tile.kernel[row]];
        for (const MetadataTexts& entry : columns.metadata(tile.metadata[row]))
          held = held || invalid[entry.name] || invalid[entry.value];
        if (held) refuse_text(tile.physical_tile, row);
      }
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
