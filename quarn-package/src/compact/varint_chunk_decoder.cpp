// The chunks of version 1 of the compact file: columns of varints, read sample by sample.
#include <algorithm>
#include <array>

#include "chunk_decoder.hpp"
#include "compact_format.hpp"
#include "quarn_package/timeline.hpp"
#include "utf8.hpp"

namespace quarn_package::detail::compact {
namespace {

// The loops over the columns index this table by column number, so the names must stand in the
// order in which the columns are stored. A name in the wrong place would make a message blame the
// wrong column.
constexpr const char* kColumnNames[kColumnCount] = {"starts",     "durations",     "phases",
                                                    "epochs",     "local indices", "kinds",
                                                    "operations", "kernels",       "metadata"};

// The problem of a column of dictionary numbers whose next number could not be read.
std::string unreadable_text(const Cursor& column, std::string_view name) {
  const std::string what = "the column of " + std::string(name);
  // Called after a dictionary number was refused. These two faults mean that the varint itself was
  // malformed, and the cursor describes them best. Otherwise the number was either read whole but
  // too large for the dictionary, or missing, and one message covers both.
  if (column.fault() == VarintFault::PastLimit || column.fault() == VarintFault::NotShortest)
    return column.problem(what);
  return what + " refers past the dictionary, or is cut short";
}

}  // namespace

// The raw bytes hold the tile list, the dictionary and then the columns, each column after its
// length in bytes. The lists are read whole first, then one pass over the tiles takes a value from
// each column per sample. `summary` is assigned only on success, while `chunk` may be left half
// filled when a problem is returned, so a caller must not use its batches then.
std::string decode_varint_chunk(std::string_view raw, std::size_t batch_samples,
                                DecodedChunk& chunk, ChunkSummary& summary) {
  SummaryBuilder builder;
  Cursor in(raw);
  chunk.used = 0;
  chunk.tile_count = 0;
  std::uint64_t tile_count = 0;
  // A tile takes at least one byte, so a count above the bytes left cannot be true. Testing it
  // here keeps the two resizes below in proportion to the input.
  if (!in.varint(tile_count) || tile_count > in.left()) return in.problem("the tile list");
  chunk.physical_tiles.resize(tile_count);
  chunk.sample_counts.resize(tile_count);
  // Each count is compared with the chunk's size before it is added, so the sum cannot wrap. In a
  // chunk of 10 bytes, counts of 6 and 5 pass one by one, but their total of 11 is refused.
  std::uint64_t sample_total = 0;
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    std::uint64_t samples = 0;
    if (!in.varint32(chunk.physical_tiles[tile]) || !in.varint(samples))
      return in.problem("the tile list");
    // Every sample takes at least its kind byte.
    if (samples > raw.size() || (sample_total += samples) > raw.size())
      return "the tile list counts more samples than the chunk can hold";
    chunk.sample_counts[tile] = samples;
  }
  std::uint64_t text_count = 0;
  if (!in.varint(text_count) || text_count > in.left()) return in.problem("the dictionary");
  std::vector<std::string_view>& texts = chunk.dictionary;
  texts.resize(text_count);
  for (std::size_t index = 0; index < texts.size(); ++index) {
    std::uint64_t size = 0;
    if (!in.varint(size) || size > in.left() || !in.bytes(size, texts[index]))
      return in.problem("the dictionary");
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
      return in.problem(std::string("the column of ") + kColumnNames[column]);
    }
    // Each column gets its own cursor over its own bytes, so that the sample loop can advance all
    // of them side by side and a column that runs out cannot read into the next.
    columns[column] = Cursor(bytes);
  }
  if (in.left() != 0) return "bytes follow the last column";

  const std::size_t batch_limit = std::max<std::size_t>(batch_samples, 1);
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  // The column stores how far an index departs from the previous one plus 1. Starting at the
  // largest value makes a first stored 0 wrap to index 0, and further zeros give 1, 2 and so on.
  // Like phase and epoch, it runs on across tiles and batches.
  std::uint32_t local = 0xffffffffU;
  std::uint32_t reference = 0;
  const auto text = [&](Cursor& column) {
    return column.varint32(reference) && reference < texts.size();
  };
  // The summary notes a text when it differs from the previous sample's.
  std::uint32_t last_operation = 0xffffffffU;
  std::uint32_t last_kernel = 0xffffffffU;
  ProfileColumns* batch = nullptr;
  std::uint32_t last_list = 0;
  std::size_t held = 0;  // the batch's weight so far
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    if (batch == nullptr) {
      // The vector may move its elements when it grows, but `batch` is null at this point and is
      // taken again on the next line, so no pointer to a moved batch is kept.
      if (chunk.used == chunk.batches.size()) chunk.batches.emplace_back();
      batch = &chunk.batches[chunk.used++];
      batch->clear();
      chunk.pool_numbers.resize(texts.size());
      for (std::size_t index = 0; index < texts.size(); ++index)
        chunk.pool_numbers[index] = batch->add_text(texts[index]);
      std::uint64_t samples = 0;
      // Adds up tiles by the same weight and limit that close the batch at the end of the tile
      // loop, so the reservation covers the tiles that this batch will take.
      for (std::size_t next = tile; next < tile_count && samples < batch_limit; ++next)
        samples += batch_weight(chunk.sample_counts[next]);
      batch->reserve_samples(samples);
      chunk.last_entries.clear();
      last_list = 0;
      held = 0;
    }
    const std::uint32_t* const pool = chunk.pool_numbers.data();
    const std::uint64_t samples = chunk.sample_counts[tile];
    batch->add_tile(chunk.physical_tiles[tile]);
    // Starts are stored relative to the end of the sample before, and this begins again at 0 for
    // each tile. After a sample ending at cycle 140, a stored 0 places the next start at 140.
    std::uint32_t previous_end = 0;
    std::uint32_t first_start = 0;
    std::uint64_t span = 0;
    for (std::uint64_t sample = 0; sample < samples; ++sample) {
      SampleRow row;
      std::uint32_t value = 0;
      if (!columns[kStarts].varint32(value))
        return columns[kStarts].problem("the column of starts");
      row.start_cycle = previous_end + unzigzag(value);
      if (sample == 0) first_start = row.start_cycle;
      if (!columns[kDurations].varint32(value))
        return columns[kDurations].problem("the column of durations");
      row.end_cycle = row.start_cycle + value;
      previous_end = row.end_cycle;
      span = std::max(span, sample_end(offset_on_timeline(row.start_cycle, first_start), value));
      if (!columns[kPhases].varint32(value))
        return columns[kPhases].problem("the column of phases");
      phase += unzigzag(value);
      row.phase = phase;
      if (!columns[kEpochs].varint32(value))
        return columns[kEpochs].problem("the column of epochs");
      epoch += unzigzag(value);
      row.epoch = epoch;
      if (!columns[kLocalIndex].varint32(value))
        return columns[kLocalIndex].problem("the column of local indices");
      local += unzigzag(value) + 1U;
      row.local_index = local;
      unsigned char kind = 0;
      if (!columns[kKinds].byte(kind) || kind > 1)
        return "the column of kinds holds a kind other than 0 or 1, or is cut short";
      row.kind = kind == 1 ? ProfileStepKind::Compute : ProfileStepKind::Exchange;
      if (!text(columns[kOperations])) return unreadable_text(columns[kOperations], "operations");
      row.operation = pool[reference];
      // The summary works with dictionary numbers while the row takes the batch's pool number, so
      // the comparison must use `reference`. It then stays valid when a new batch begins with a
      // new pool.
      if (reference != last_operation) {
        builder.note_operation(reference);
        last_operation = reference;
      }
      if (!text(columns[kKernels])) return unreadable_text(columns[kKernels], "kernels");
      row.kernel = pool[reference];
      if (reference != last_kernel) {
        builder.note_kernel(reference);
        last_kernel = reference;
      }
      std::uint64_t entry_count = 0;
      Cursor& metadata = columns[kMetadata];
      // An entry is two numbers of at least one byte each, so 7 bytes left can hold at most 3
      // entries. The test comes before the list is resized.
      if (!metadata.varint(entry_count) || entry_count > metadata.left() / 2)
        return metadata.problem("the column of metadata");
      if (entry_count != 0) {
        chunk.entries.resize(entry_count);
        for (MetadataTexts& entry : chunk.entries) {
          if (!text(metadata)) return unreadable_text(metadata, "metadata");
          entry.name = pool[reference];
          if (!text(metadata)) return unreadable_text(metadata, "metadata");
          entry.value = pool[reference];
        }
        // Samples in a row often carry the same list: it is then interned once.
        if (chunk.entries != chunk.last_entries) {
          last_list = batch->add_metadata(chunk.entries);
          chunk.last_entries.swap(chunk.entries);
        }
        row.metadata = last_list;
      }
      batch->add_sample(row);
    }
    builder.add(chunk.physical_tiles[tile], samples, span);
    ++chunk.tile_count;
    held += batch_weight(samples);
    if (held >= batch_limit) batch = nullptr;
  }
  // The sample counts decide how much of each column is read, so bytes left over mean that a
  // column and the tile list disagree.
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    if (columns[column].left() != 0)
      return std::string("the column of ") + kColumnNames[column] + " has bytes left over";
  }
  summary = builder.take(texts);
  return {};
}

}  // namespace quarn_package::detail::compact
