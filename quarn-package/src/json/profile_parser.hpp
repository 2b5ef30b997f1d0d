// The profile parser: reads a profile document, or a range of one that starts at a tile, through
// a read window straight into a batch of records or of columns (tile_batch.hpp), in one pass and
// with no index of the document. The grammar, the checks and the messages are written once: a
// sample is read into a SampleText of views, which the batch then stores in its form. It reads in
// small pieces (a sample, a key, a number, a bracket) and resumes at the start of a piece cut off
// by the end of the window once the window holds more; a piece never spans two windows, and the
// window grows for one that does not fit. It is as strict as the format: the first fault stops
// it, and it keeps what naming the fault takes (read_fault.hpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_source.hpp"
#include "json_syntax.hpp"
#include "profile_keys.hpp"
#include "read_fault.hpp"
#include "read_window.hpp"
#include "sample_text.hpp"
#include "text_position.hpp"
#include "tile_batch.hpp"

namespace quarn_package::detail {

// Thrown out of the parser at its first fault, which fault() then holds.
struct FaultFound {};
// Thrown out of the parser when the reading of its range was called off.
struct ReadingCancelled {};

// Shared by the parsers of one input: the ranges from `stop_from` on stop
// reading, between two samples.
struct ReadSignals {
  std::atomic<std::size_t> stop_from{std::numeric_limits<std::size_t>::max()};

  void stop_ranges_from(std::size_t range) noexcept {
    std::size_t current = stop_from.load();
    while (range < current && !stop_from.compare_exchange_weak(current, range)) {
    }
  }
};

// Where a run of tile elements ended.
enum class TilesEnd {
  AtStop,      // at the start of the tile at the stop offset, which is not read
  AfterArray,  // past the ']' that closes the tile array
};

inline constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

class ProfileParser {
 public:
  // Reads the bytes of `source`, the first at `offset` of the input, through
  // a window of `block_size` bytes. `range` is the index of the range among
  // those that `signals` stops.
  ProfileParser(std::unique_ptr<ByteSource> source, std::uint64_t offset, std::size_t block_size,
                ReadSignals& signals, std::size_t range);

  // Reads the tile array of a document for read_document(), from just past
  // its '[' to just past its ']'.
  class TilesReader {
   public:
    virtual void read_tiles(ProfileParser& parser) = 0;

   protected:
    ~TilesReader() = default;
  };

  // Reads a whole document from the start of the input. Throws FaultFound,
  // ReadingCancelled, or what `tiles` throws.
  void read_document(TilesReader& tiles);

  // Reads tile elements into `batch`, in the form it fills, the first just past the array's '['
  // when `first`, else just past a ','. Stops at the start of the tile at offset `stop`, or past
  // the ']' that closes the array. A stop that the tiles pass other than at a tile's start is
  // dropped (passed_stop()), and the ranges after this one are told to stop.
  TilesEnd read_tiles(bool first, std::uint64_t stop, TileBatch& batch);

  // Goes on at `offset` of the input, read by `source`, whose position from
  // the start of this parser's range is `position`: past tiles read by others.
  void continue_at(std::unique_ptr<ByteSource> source, std::uint64_t offset, TextPosition position);

  bool has_clock() const noexcept { return has_clock_; }
  std::uint64_t clock_hz() const noexcept { return clock_hz_; }
  bool passed_stop() const noexcept { return passed_stop_; }
  // The offset of the next byte to read, and its position from the start of the range.
  std::uint64_t offset() const noexcept { return window_.offset_of(p_); }
  TextPosition position() const noexcept;
  // The first fault, after FaultFound.
  const ReadFault& fault() const noexcept { return fault_; }
  // The window, for naming the fault with the rest of the input.
  ReadWindow& window() noexcept { return window_; }

 private:
  struct NeedMore {};

  // Where a value sits, for messages: a level of the document and a key of
  // that level's object, or none for the object or element itself.
  enum class At : std::uint8_t { Top, Tile, Sample, Step, Entry };
  static constexpr std::uint8_t kNoKey = 0xFF;
  struct Where {
    At at;
    std::uint8_t key = kNoKey;
  };

  // ---------------------------------------------------------------- pieces (parser_window.cpp)
  template <class Read>
  auto piece(std::size_t depth, Expect expect, Read&& read);
  void begin_piece(std::size_t depth, Expect expect);
  void rewind() noexcept;
  void refill_from(const char* keep);

  // ---------------------------------------------------------------- tiles and samples
  // (document_reader.cpp, sample_reader.cpp), for a RecordBatch or a ColumnBatch
  template <class Batch>
  TilesEnd read_tiles_into(bool first, Batch& batch);
  template <class Batch>
  void read_samples(Batch& batch);
  void read_sample(SampleText& sample);
  void read_step(SampleText& sample);
  void read_metadata(SampleText& sample);

  // ---------------------------------------------------------------- structure (parser_pieces.hpp)
  void skip_space() noexcept;
  void open(char bracket, Where where, std::string_view expected);
  bool close_if(char bracket) noexcept;
  bool next_member();
  bool next_element();
  template <std::size_t N>
  std::size_t read_key(const KeySet<N>& keys, unsigned& seen, Where where);
  template <std::size_t N>
  void require(const KeySet<N>& keys, unsigned seen, Where where) {
    if ((keys.required & ~seen) != 0)
      missing_key(keys.names.data(), N, keys.required & ~seen, where);
  }

  // ---------------------------------------------------------------- values (parser_pieces.hpp,
  // string_escapes.cpp, parser_faults.cpp)
  std::uint64_t read_unsigned(std::uint64_t max, int bits, Where where);
  std::uint64_t read_odd_number(const char* start, std::uint64_t max, int bits, Where where);
  std::string_view read_string(Where where);
  std::string_view read_string_body(const char* start);
  std::string_view read_escaped(const char* start);
  void read_escape(std::string& out);
  ProfileStepKind read_kind(Where where);
  std::size_t read_spelled_key(const std::string_view* names, std::size_t count);
  const char* token_end(const char* start);

  // ---------------------------------------------------------------- faults (parser_faults.cpp)
  [[noreturn]] void syntax_fault();
  [[noreturn]] void content_fault(Where where, std::string problem);
  [[noreturn]] void wrong_type(Where where, std::string_view expected);
  [[noreturn]] void missing_key(const std::string_view* names, std::size_t count, unsigned missing,
                                Where where);
  [[noreturn]] void unknown_key(std::string_view object_name, std::string listed, Where where);
  [[noreturn]] void duplicate_key(std::string_view key, Where where);
  [[noreturn]] void empty_input();
  PlacePath place_of(Where where) const;
  void record(ReadFault::Kind kind, PlacePath place, std::string problem);

  ReadWindow window_;
  const char* p_;
  const char* end_;

  // The position of p_: line breaks before it, and where its line starts in
  // the window, with the characters of the line before the window's start.
  std::uint64_t newlines_ = 0;
  const char* line_start_;
  std::uint64_t carried_columns_ = 0;

  // The start of the current piece, where it resumes, and its syntax state
  // (`mark_depth_` containers open: the first of "{[{[").
  const char* mark_;
  std::uint64_t mark_newlines_ = 0;
  const char* mark_line_start_;
  std::uint64_t mark_carried_columns_ = 0;
  std::size_t mark_depth_ = 0;
  Expect mark_expect_ = Expect::Document;

  ReadSignals& signals_;
  std::size_t range_;
  std::uint64_t stop_ = kNoStop;
  bool passed_stop_ = false;
  bool has_clock_ = false;
  std::uint64_t clock_hz_ = 0;

  // For places in messages.
  std::uint64_t tile_index_ = 0;
  std::uint64_t sample_index_ = 0;
  std::uint64_t entry_index_ = 0;

  std::vector<EntryText> entries_;   // one step's metadata
  std::deque<std::string> decoded_;  // a deque: the texts must not move as it grows
  std::size_t decoded_used_ = 0;     // texts in use by the current piece
  std::string key_;                  // a key written with escapes, decoded
  ReadFault fault_;
};

}  // namespace quarn_package::detail
