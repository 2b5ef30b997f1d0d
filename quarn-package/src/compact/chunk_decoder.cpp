// The chunks of the compact file: version 2 decoded column by column from blocks, and the
// checks that every version shares.
#include "chunk_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "compact_format.hpp"
#include "quarn_codec/byte_blocks.hpp"
#include "quarn_package/columns_fill.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/timeline.hpp"
#include "utf8.hpp"

namespace quarn_package::detail::compact {
namespace {

// Indexed by the same numbers as the columns themselves, such as kStarts and kKinds, so the order
// here must follow theirs or the messages name the wrong column.
constexpr const char* kColumnNames[kColumnCount] = {"starts",     "durations",     "phases",
                                                    "epochs",     "local indices", "kinds",
                                                    "operations", "kernels",       "metadata"};

std::string column_problem(std::size_t column, std::string_view problem) {
  return std::string("the column of ") + kColumnNames[column] + " " + std::string(problem);
}

// The largest of `count` numbers; 0 for none. A loop the compiler vectorises.
std::uint32_t largest(const std::uint32_t* values, std::size_t count) noexcept {
  std::uint32_t most = 0;
  for (std::size_t at = 0; at < count; ++at) most = values[at] > most ? values[at] : most;
  return most;
}

// The batches of a chunk: which tiles each takes, and where its samples lie.
struct BatchPlan {
  // The tiles from first_tile up to, but not including, end_tile.
  std::size_t first_tile = 0;
  std::size_t end_tile = 0;
  std::uint64_t first_sample = 0;  // of the chunk
  std::uint64_t samples = 0;
  // Where the batch's own rows lie, set once its tiles are appended; the column steps write
  // through these pointers.
  SampleArrays arrays;
};

// Reads the list count, then for each list its entry count and pairs of name and value. Entries go
// end to end into list_entries, and list_ends marks where each list stops. An empty string means
// success, as with the other decoding functions here.
std::string read_lists(Cursor& in, std::size_t text_count, DecodedChunk& chunk) {
  std::uint64_t list_count = 0;
  // Every list takes at least its entry count's byte.
  if (!in.varint(list_count) || list_count > in.left()) return in.problem("the metadata lists");
  chunk.list_entries.clear();
  // The count was held against the bytes left, so a damaged count cannot ask for an array far
  // larger than the chunk.
  chunk.list_ends.resize(list_count);
  for (std::size_t list = 0; list < list_count; ++list) {
    std::uint64_t entries = 0;
    // An entry is two numbers of at least one byte each, so 7 bytes left allow at most 3 entries.
    // Dividing the bytes avoids doubling a count that might overflow.
    if (!in.varint(entries) || entries > in.left() / 2) return in.problem("the metadata lists");
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
      std::uint32_t name = 0;
      std::uint32_t value = 0;
      if (!in.varint32(name) || !in.varint32(value)) return in.problem("the metadata lists");
      // These are numbers in the chunk's dictionary, not yet in a pool; they are checked here
      // because they later index pool_numbers directly.
      if (name >= text_count || value >= text_count)
        return "metadata list " + std::to_string(list) + " refers past the dictionary";
      chunk.list_entries.push_back({.name = name, .value = value});
    }
    chunk.list_ends[list] = chunk.list_entries.size();
  }
  return {};
}

}  // namespace

// Any version other than 1 is decoded as blocks, so the caller must have ruled out unknown
// versions.
std::string decode_chunk(std::string_view raw, std::uint32_t version, std::size_t batch_samples,
                         DecodedChunk& chunk, ChunkSummary& summary) {
  if (version == kCompactVersion1) return decode_varint_chunk(raw, batch_samples, chunk, summary);
  return decode_block_chunk(raw, batch_samples, chunk, summary);
}

// Reads the tile list, dictionary, metadata lists and nine sized columns in that order, plans the
// batches, then decodes one column at a time into them. On a problem it returns the message and
// leaves `summary` alone, but the batches may be half filled and must not be handed out.
std::string decode_block_chunk(std::string_view raw, std::size_t batch_samples, DecodedChunk& chunk,
                               ChunkSummary& summary) {
  SummaryBuilder builder;
  Cursor in(raw);
  // Batches from an earlier chunk stay allocated for reuse; only the count of those in use starts
  // again.
  chunk.used = 0;
  chunk.tile_count = 0;
  std::uint64_t tile_count = 0;
  // Each tile takes bytes of its own, so a larger count is refused before the arrays are sized by
  // it.
  if (!in.varint(tile_count) || tile_count > in.left()) return in.problem("the tile list");
  chunk.physical_tiles.resize(tile_count);
  chunk.sample_counts.resize(tile_count);
  std::uint64_t sample_total = 0;
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    std::uint64_t samples = 0;
    if (!in.varint32(chunk.physical_tiles[tile]) || !in.varint(samples))
      return in.problem("the tile list");
    // Every sample takes its kind byte.
    if (samples > raw.size() || (sample_total += samples) > raw.size())
      return "the tile list counts more samples than the chunk can hold";
    chunk.sample_counts[tile] = samples;
  }
  std::uint64_t text_count = 0;
  if (!in.varint(text_count) || text_count > in.left()) return in.problem("the dictionary");
  std::vector<std::string_view>& texts = chunk.dictionary;
  // The texts are views, so `raw` must outlive any use of the dictionary.
  texts.resize(text_count);
  for (std::size_t index = 0; index < texts.size(); ++index) {
    std::uint64_t size = 0;
    if (!in.varint(size) || size > in.left() || !in.bytes(size, texts[index]))
      return in.problem("the dictionary");
    // The quick ASCII test spares most plain texts the full check; only texts with other bytes are
    // searched for an invalid sequence.
    if (!is_ascii(texts[index]) && first_invalid_utf8(texts[index]) != std::string_view::npos) {
      return "text " + std::to_string(index) + " of the dictionary is not valid UTF-8";
    }
  }
  // Needs the dictionary's size, against which each name and value is checked.
  if (std::string problem = read_lists(in, texts.size(), chunk); !problem.empty()) return problem;
  std::array<std::string_view, kColumnCount> columns;
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    std::uint64_t size = 0;
    // Only cuts the columns apart, so that they can be decoded in another order than they are
    // stored in, as the durations and starts below are.
    if (!in.varint(size) || size > in.left() || !in.bytes(size, columns[column]))
      return in.problem(std::string("the column of ") + kColumnNames[column]);
  }
  if (in.left() != 0) return "bytes follow the last column";
  // Kinds are stored as one plain byte per sample, so this size must match exactly. It also ties
  // sample_total to bytes really present before rows and scratch space are allocated for it.
  if (columns[kKinds].size() != sample_total) {
    return "the column of kinds holds " + std::to_string(columns[kKinds].size()) + " bytes for " +
           std::to_string(sample_total) + " samples";
  }

  // The batches: whole tiles, each batch closed after the tile that brings it to the limit.
  const std::size_t batch_limit = std::max<std::size_t>(batch_samples, 1);
  std::vector<BatchPlan> plans;
  for (std::size_t tile = 0, sample = 0; tile < tile_count;) {
    BatchPlan plan{.first_tile = tile, .end_tile = tile, .first_sample = sample};
    std::uint64_t held = 0;
    while (plan.end_tile < tile_count && held < batch_limit) {
      // The weight only decides when a batch is full; plan.samples counts the real rows. With a
      // limit of 100 and weights 60, 60 and 10, the first batch takes two tiles and the second
      // takes one.
      held += batch_weight(chunk.sample_counts[plan.end_tile]);
      plan.samples += chunk.sample_counts[plan.end_tile];
      ++plan.end_tile;
    }
    sample += plan.samples;
    tile = plan.end_tile;
    plans.push_back(plan);
  }
  // Each batch's pool holds the chunk's dictionary and lists; the writer's text 0 and list 0
  // are the empty ones, as in a pool, so its numbers are the pool's unless the dictionary
  // repeats a text.
  bool same_numbers = true;
  for (BatchPlan& plan : plans) {
    if (chunk.used == chunk.batches.size()) chunk.batches.emplace_back();
    ProfileColumns& batch = chunk.batches[chunk.used++];
    // Reused batches must lose their old rows and pool entries, so that numbering starts afresh.
    batch.clear();
    chunk.pool_numbers.resize(texts.size());
    for (std::size_t index = 0; index < texts.size(); ++index) {
      // Every batch starts empty and gets the same texts in the same order, so pool_numbers comes
      // out alike for each, and the table left by the last batch serves them all.
      chunk.pool_numbers[index] = batch.add_text(texts[index]);
      // A dictionary of \"\", \"a\", \"a\", \"b\" gives the pool numbers 0, 1, 1, 2, so from index
      // 2 on the numbers differ and the flag turns false.
      same_numbers = same_numbers && chunk.pool_numbers[index] == index;
    }
    chunk.list_numbers.resize(chunk.list_ends.size());
    for (std::size_t list = 0; list < chunk.list_ends.size(); ++list) {
      const std::size_t begin = list == 0 ? 0 : chunk.list_ends[list - 1];
      chunk.entries.assign(
          chunk.list_entries.begin() + static_cast<std::ptrdiff_t>(begin),
          chunk.list_entries.begin() + static_cast<std::ptrdiff_t>(chunk.list_ends[list]));
      // Translated before pooling, because add_metadata checks and compares entries by the batch's
      // own text numbers.
      for (MetadataTexts& entry : chunk.entries) {
        entry.name = chunk.pool_numbers[entry.name];
        entry.value = chunk.pool_numbers[entry.value];
      }
      // Lists that become equal once their texts are translated share one number, which also
      // clears the flag.
      chunk.list_numbers[list] = batch.add_metadata(chunk.entries);
      same_numbers = same_numbers && chunk.list_numbers[list] == list;
    }
    // Makes the rows first and fills them later through the returned pointers, so no more rows may
    // be added to the batch until then.
    plan.arrays = ColumnsFill::append_tiles(
        batch,
        std::span(chunk.physical_tiles).subspan(plan.first_tile, plan.end_tile - plan.first_tile),
        std::span(chunk.sample_counts).subspan(plan.first_tile, plan.end_tile - plan.first_tile));
  }

  // Each column is decoded whole into the scratch array, checked, and spread over the batches.
  chunk.scratch.resize(sample_total);
  std::uint32_t* const numbers = chunk.scratch.data();
  const auto decode = [&](std::size_t column) -> std::string {
    std::string_view bytes = columns[column];
    const BlockFault fault = decode_blocks(bytes, numbers, sample_total);
    if (fault != BlockFault::None) return column_problem(column, block_problem(fault));
    // A column must hold exactly one number per sample; anything after the last one is an error.
    if (!bytes.empty()) return column_problem(column, "has bytes left over");
    return {};
  };
  const auto spread = [&](auto&& write) {
    // The plans cover the samples in order without gaps, so a batch's part of a column starts at
    // its first_sample.
    for (const BatchPlan& plan : plans) write(plan, numbers + plan.first_sample);
  };

  // Durations first, held in the end column until the starts are known.
  if (std::string problem = decode(kDurations); !problem.empty()) return problem;
  spread([](const BatchPlan& plan, const std::uint32_t* from) {
    std::copy_n(from, plan.samples, plan.arrays.end_cycle);
  });
  if (std::string problem = decode(kStarts); !problem.empty()) return problem;
  for (const BatchPlan& plan : plans) {
    const std::uint32_t* gaps = numbers + plan.first_sample;
    std::uint32_t* starts = plan.arrays.start_cycle;
    std::uint32_t* ends = plan.arrays.end_cycle;
    for (std::size_t tile = plan.first_tile; tile < plan.end_tile; ++tile) {
      const std::uint64_t samples = chunk.sample_counts[tile];
      // Each tile has its own timeline, so its first gap counts from 0 and not from the end of the
      // tile before.
      std::uint32_t previous_end = 0;
      std::uint64_t span = 0;
      const std::uint32_t first = samples == 0 ? 0 : previous_end + unzigzag(gaps[0]);
      for (std::uint64_t row = 0; row < samples; ++row) {
        // A gap is signed and counts from the end of the previous sample. Gaps of 10 and 5 with
        // durations 4 and 6 give starts 10 and 19 and ends 14 and 25.
        const std::uint32_t start = previous_end + unzigzag(gaps[row]);
        // The end column still holds the duration, which must be read before the end is written
        // over it.
        const std::uint32_t duration = ends[row];
        previous_end = start + duration;
        starts[row] = start;
        ends[row] = previous_end;
        // The span is measured from the tile's first start and keeps the largest end, because a
        // negative gap can make a later sample end before an earlier one.
        span = std::max(span, sample_end(offset_on_timeline(start, first), duration));
      }
      // Tiles without samples are added too, with a span of 0, so the summary lists every tile of
      // the chunk.
      builder.add(chunk.physical_tiles[tile], samples, span);
      ++chunk.tile_count;
      gaps += samples;
      starts += samples;
      ends += samples;
    }
  }
  // Phases, epochs and local indices: running sums of their differences over the chunk.
  const auto running = [&](std::size_t column, std::uint32_t* SampleArrays::*field,
                           std::uint32_t value, std::uint32_t step) -> std::string {
    if (std::string problem = decode(column); !problem.empty()) return problem;
    spread([&](const BatchPlan& plan, const std::uint32_t* from) {
      std::uint32_t* to = plan.arrays.*field;
      for (std::uint64_t row = 0; row < plan.samples; ++row) {
        value += unzigzag(from[row]) + step;
        to[row] = value;
      }
    });
    return {};
  };
  if (std::string problem = running(kPhases, &SampleArrays::phase, 0, 0); !problem.empty())
    return problem;
  if (std::string problem = running(kEpochs, &SampleArrays::epoch, 0, 0); !problem.empty())
    return problem;
  // Local indices usually count up, so 1 is added at each row. Starting at 0xffffffff, the first
  // addition wraps to 0, and differences of 0 give 0, 1, 2.
  if (std::string problem = running(kLocalIndex, &SampleArrays::local_index, 0xffffffffU, 1);
      !problem.empty())
    return problem;

  const auto* kinds = reinterpret_cast<const std::uint8_t*>(columns[kKinds].data());
  // Kinds are 0 or 1, so any other byte sets a higher bit of them all ORed together.
  unsigned any_kind = 0;
  for (std::uint64_t row = 0; row < sample_total; ++row) any_kind |= kinds[row];
  // Checked before the copy, since bytes written straight into a batch do not pass check_row.
  if (any_kind > 1) return "the column of kinds holds a kind other than 0 or 1";
  for (const BatchPlan& plan : plans)
    std::copy_n(kinds + plan.first_sample, plan.samples, plan.arrays.kind);

  // The numbers of texts and lists, checked against the dictionary and the lists, then turned
  // into the batch's numbers.
  const auto references = [&](std::size_t column, std::uint32_t* SampleArrays::*field,
                              const std::vector<std::uint32_t>& pool,
                              std::string_view past) -> std::string {
    if (std::string problem = decode(column); !problem.empty()) return problem;
    // The table has one entry per dictionary text or list, repeats included, so this bound covers
    // every lookup below. Without samples there is nothing to look up, and without tiles the table
    // may still be that of an earlier chunk.
    if (sample_total != 0 && largest(numbers, sample_total) >= pool.size())
      return column_problem(column, past);
    const std::uint32_t* to_pool = pool.data();
    spread([&](const BatchPlan& plan, const std::uint32_t* from) {
      std::uint32_t* to = plan.arrays.*field;
      // With equal numbering a plain copy is enough. In the example of a repeated \"a\",
      // dictionary number 2 must become pool number 1.
      if (same_numbers) {
        std::copy_n(from, plan.samples, to);
      } else {
        for (std::uint64_t row = 0; row < plan.samples; ++row) to[row] = to_pool[from[row]];
      }
    });
    return {};
  };
  // Reports a number only where it changes from the row before: 5, 5, 7, 5 is noted as 5, 7, 5.
  // This saves calls on long runs, but the builder still sees repeats.
  const auto note = [&](auto note_text) {
    std::uint32_t last = 0xffffffffU;
    for (std::uint64_t row = 0; row < sample_total; ++row) {
      if (numbers[row] != last) {
        last = numbers[row];
        note_text(last);
      }
    }
  };
  if (std::string problem = references(kOperations, &SampleArrays::operation, chunk.pool_numbers,
                                       "refers past the dictionary");
      !problem.empty())
    return problem;
  // Has to run before the kernels are decoded over the same scratch array. The numbers noted are
  // the dictionary's, matching the texts given to builder.take.
  note([&](std::uint32_t text) { builder.note_operation(text); });
  if (std::string problem = references(kKernels, &SampleArrays::kernel, chunk.pool_numbers,
                                       "refers past the dictionary");
      !problem.empty())
    return problem;
  note([&](std::uint32_t text) { builder.note_kernel(text); });
  if (std::string problem = references(kMetadata, &SampleArrays::metadata, chunk.list_numbers,
                                       "refers past the metadata lists");
      !problem.empty())
    return problem;
  // Set only once every column has passed its checks.
  summary = builder.take(texts);
  return {};
}

// Compares what the index says with what was decoded and describes the first difference, or
// returns an empty string. The last test compares everything, so its message fits only because the
// counts, span and tiles were found equal before it.
std::string disagreement(const ChunkSummary& index, const ChunkSummary& chunk) {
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
  if (index != chunk) return "the index lists other kernel or operation texts than the chunk holds";
  return {};
}

void hand_out(const DecodedChunk& chunk, TileRun& run) {
  // Stops at `used`, since batches beyond it are left over from a chunk that needed more. Call it
  // only after the chunk was decoded without a problem.
  for (std::size_t batch = 0; batch < chunk.used; ++batch) run.add_columns(chunk.batches[batch]);
}

}  // namespace quarn_package::detail::compact
