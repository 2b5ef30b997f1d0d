/*
 * Computes chunk summaries and converts index entries to and from bytes. A SummaryBuilder collects
 * tile totals through add and dictionary numbers through its note functions; take resolves those
 * numbers to texts and resets the builder for the next chunk. put_index_entry and get_index_entry
 * walk the same fields in the same order, so a change to one needs the matching change in the
 * other.
 */
#include "compact_chunk.hpp"

#include <zlib.h>

#include <algorithm>

#include "compact_format.hpp"
#include "quarn_package/timeline.hpp"

namespace quarn_package::detail::compact {
namespace {

void put_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out.append(text);
}

// The count is bounded by the bytes left before it sizes the vector. On failure the texts may be
// partly filled.
bool get_texts(Cursor& in, std::vector<std::string>& texts) {
  std::uint64_t count = 0;
  // Every text takes at least its length byte.
  if (!in.varint(count) || count > in.left()) return false;
  texts.resize(count);
  for (std::string& text : texts) {
    std::uint64_t size = 0;
    std::string_view bytes;
    if (!in.varint(size) || size > in.left() || !in.bytes(size, bytes)) return false;
    text.assign(bytes);
  }
  return true;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) noexcept {
  // The leading :: picks zlib's function; crc32_z takes a full-width length, so long ranges need
  // no splitting.
  return static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                              static_cast<z_size_t>(bytes.size())));
}

std::uint64_t tile_span(const TileProfile& tile) noexcept {
  if (tile.samples.empty()) return 0;
  const std::uint32_t base = tile.samples.front().start_cycle;
  std::uint64_t span = 0;
  for (const CycleSample& sample : tile.samples) {
    // The farthest end of all samples counts, not the last sample's, so the samples need not end
    // in order.
    span = std::max(span, sample_end(offset_on_timeline(sample.start_cycle, base),
                                     cycles_between(sample.start_cycle, sample.end_cycle)));
  }
  return span;
}

void SummaryBuilder::add(const TileProfile& tile) {
  add(tile.physical_tile, tile.samples.size(), tile_span(tile));
}

void SummaryBuilder::add(std::uint32_t physical_tile, std::uint64_t sample_count,
                         std::uint64_t span_cycles) {
  ++summary_.tile_count;
  summary_.tiles.push_back(physical_tile);
  summary_.sample_count += sample_count;
  // The span is a maximum, not a sum: tiles of 300 and 500 cycles give 500.
  summary_.span_cycles = std::max(summary_.span_cycles, span_cycles);
}

// Clears the seen bits of the texts noted since the mark; if they stayed set, a later note of such
// a text would be skipped and the text lost from the summary. Only one bit goes per list, since a
// text can be both kernel and operation. Tile totals are not undone.
void SummaryBuilder::rewind(const Mark& at) noexcept {
  for (std::size_t index = at.kernels; index < kernels_.size(); ++index)
    seen_[kernels_[index]] = static_cast<unsigned char>(seen_[kernels_[index]] & ~1U);
  for (std::size_t index = at.operations; index < operations_.size(); ++index)
    seen_[operations_[index]] = static_cast<unsigned char>(seen_[operations_[index]] & ~2U);
  kernels_.resize(at.kernels);
  operations_.resize(at.operations);
}

ChunkSummary SummaryBuilder::take(std::span<const std::string_view> dictionary) {
  std::size_t bytes = 0;
  // Each text costs its size plus one: 40 texts of 100 bytes take 4040 and are listed, 41 take
  // 4141 and neither list is. Every noted number must lie within the dictionary.
  for (const std::uint32_t text : kernels_) bytes += dictionary[text].size() + 1;
  for (const std::uint32_t text : operations_) bytes += dictionary[text].size() + 1;
  summary_.texts_listed = bytes <= kListedTextBytes;
  if (summary_.texts_listed) {
    for (const std::uint32_t text : kernels_) summary_.kernels.emplace_back(dictionary[text]);
    for (const std::uint32_t text : operations_) summary_.operations.emplace_back(dictionary[text]);
  }
  ChunkSummary taken = std::move(summary_);
  // Moving leaves the plain counters at their old values, so the summary is reset explicitly.
  summary_ = ChunkSummary{};
  seen_.clear();
  kernels_.clear();
  operations_.clear();
  return taken;
}

void put_index_entry(std::string& out, const IndexEntry& entry) {
  put_varint(out, entry.place.offset);
  put_varint(out, entry.place.stored_size);
  put_varint(out, entry.place.raw_size);
  put_u32(out, entry.place.checksum);
  const ChunkSummary& summary = entry.summary;
  put_varint(out, summary.tile_count);
  put_varint(out, summary.sample_count);
  put_varint(out, summary.span_cycles);
  for (const std::uint32_t tile : summary.tiles) put_varint(out, tile);
  out.push_back(summary.texts_listed ? '\1' : '\0');
  // A flag byte of 0 ends the entry; the reader stops there as well.
  if (!summary.texts_listed) return;
  put_varint(out, summary.kernels.size());
  for (const std::string& text : summary.kernels) put_text(out, text);
  put_varint(out, summary.operations.size());
  for (const std::string& text : summary.operations) put_text(out, text);
}

bool get_index_entry(Cursor& in, IndexEntry& entry) {
  ChunkSummary& summary = entry.summary;
  std::uint64_t tile_count = 0;
  unsigned char listed = 0;
  if (!in.varint(entry.place.offset) || !in.varint32(entry.place.stored_size) ||
      !in.varint32(entry.place.raw_size) || !in.u32(entry.place.checksum) ||
      !in.varint(tile_count) || !in.varint(summary.sample_count) ||
      !in.varint(summary.span_cycles)) {
    return false;
  }
  // Every tile takes at least a byte.
  if (tile_count > in.left()) return false;
  summary.tile_count = tile_count;
  summary.tiles.resize(tile_count);
  for (std::uint32_t& tile : summary.tiles) {
    if (!in.varint32(tile)) return false;
  }
  if (!in.byte(listed) || listed > 1) return false;
  summary.texts_listed = listed == 1;
  // The entry may hold texts from earlier use, which would otherwise survive when none are listed.
  summary.kernels.clear();
  summary.operations.clear();
  if (!summary.texts_listed) return true;
  return get_texts(in, summary.kernels) && get_texts(in, summary.operations);
}

}  // namespace quarn_package::detail::compact
