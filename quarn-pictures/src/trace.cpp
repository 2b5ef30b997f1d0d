// The trace export: tiles in order of their physical number, each tile's
// matching samples placed in nanoseconds, spread over lanes and streamed out.
#include "quarn_pictures/trace.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "lanes.hpp"
#include "quarn_package/json_writer.hpp"
#include "quarn_profile/matches.hpp"
#include "trace_time.hpp"

namespace quarn_pictures {

namespace {

// The whole trace is one process; tiles and their lanes are told apart by tid alone.
constexpr std::uint64_t kPid = 1;

// Places the matching samples of a run of tiles (records or columns) on their
// tiles' timelines, in nanoseconds, as the engine's walk places and tests
// them, and calls on_tile(position, placed) for every tile of the run in
// order, with its samples (none for a tile without a match).
template <typename Tiles, typename OnTile>
void place_matching(const Tiles& tiles, std::size_t tile_count, const quarn_profile::Query& query,
                    std::uint64_t clock_hz, OnTile&& on_tile) {
  std::vector<detail::PlacedSample> placed;
  std::size_t next = 0;  // the first tile not handed to on_tile yet
  // The walk yields matches, so tiles without one have to be filled in. With matches on tiles 0
  // and 3, reaching tile 3 hands out tile 0 with its samples, then 1 and 2 with none, as the list
  // is cleared after each.
  const auto hand_out_until = [&](std::size_t end) {
    for (; next < end; ++next) {
      on_tile(next, std::span(placed));
      placed.clear();
    }
  };
  quarn_profile::MatchWalk walk(query);
  walk.visit(tiles, [&](std::span<const quarn_profile::Match> matches) {
    for (const quarn_profile::Match& match : matches) {
      hand_out_until(match.tile_position);
      const std::uint64_t start = detail::cycles_to_ns(match.offset, clock_hz);
      // The duration is converted by itself instead of converting the end cycle, so samples of
      // equal cycles get equal lengths wherever they start.
      placed.push_back({.start = start,
                        .end = start + detail::cycles_to_ns(match.duration, clock_hz),
                        .index = static_cast<std::uint32_t>(match.index),
                        .offset = match.offset,
                        .duration = match.duration});
    }
  });
  // Hands out the last tile with a match and the empty ones after it. Callers count on one call
  // per tile to keep their positions in step.
  hand_out_until(tile_count);
}

// These overloads hide whether tiles are records or columns, so the templates that place and write
// them need one body.
std::size_t tile_count(std::span<const quarn_package::TileProfile> tiles) {
  return tiles.size();
}
std::size_t tile_count(const quarn_package::ProfileColumns& tiles) {
  return tiles.tile_count();
}

std::uint32_t physical_tile_at(std::span<const quarn_package::TileProfile> tiles,
                               std::size_t position) {
  return tiles[position].physical_tile;
}
std::uint32_t physical_tile_at(const quarn_package::ProfileColumns& tiles, std::size_t position) {
  return tiles.tile(position).physical_tile;
}

using quarn_package::JsonWriter;

// Every event is an element of traceEvents on a line of its own.
void write_metadata(JsonWriter& json, std::string_view name, std::uint64_t tid,
                    std::string_view arg_name, auto write_value) {
  json.line_break().begin_object();
  json.key("name").string(name);
  // In the trace event format "M" marks metadata, here names and sort order, and "X" below marks a
  // complete event that carries its own duration.
  json.key("ph").string("M");
  json.key("pid").number(kPid);
  json.key("tid").number(tid);
  json.key("args").begin_object().key(arg_name);
  // A callback, because the value is a string for a name and a number for a sort index; it must
  // write exactly one value.
  write_value();
  json.end_object();
  json.end_object();
}

void write_lane_threads(JsonWriter& json, std::uint32_t physical_tile, std::uint64_t first_tid,
                        std::uint32_t lanes) {
  // Tile 5 with first_tid 10 and two lanes becomes thread 10, "tile 5", and thread 11, "tile 5
  // (lane 2)". A tile without matches has no lanes and writes nothing.
  for (std::uint32_t lane = 0; lane < lanes; ++lane) {
    const std::uint64_t tid = first_tid + lane;
    std::string name = "tile " + std::to_string(physical_tile);
    if (lane > 0) name += " (lane " + std::to_string(lane + 1) + ")";
    write_metadata(json, "thread_name", tid, "name", [&] { json.string(name); });
    // Sorting by tid puts every tile after the one before it and its lanes
    // right after it.
    write_metadata(json, "thread_sort_index", tid, "sort_index", [&] { json.number(tid); });
  }
}

// One complete event: the sample's texts are written straight from where they
// lie, the record or the columns' pool.
void write_event(JsonWriter& json, const detail::PlacedSample& placed, std::uint64_t tid,
                 std::uint32_t physical_tile, std::string_view kind, std::string_view operation,
                 std::string_view kernel, std::uint32_t phase, std::uint32_t epoch,
                 auto write_metadata_entries) {
  json.line_break().begin_object();
  // A sample without a kernel is titled by its operation; args holds both texts either way.
  json.key("name").string(kernel.empty() ? operation : kernel);
  json.key("cat").string(kind);
  json.key("ph").string("X");
  json.key("pid").number(kPid);
  json.key("tid").number(tid);
  // The format counts ts and dur in microseconds, so the nanoseconds are written as decimal
  // fractions of them.
  json.key("ts").number_text(detail::MicrosText(placed.start).view());
  json.key("dur").number_text(detail::MicrosText(placed.end - placed.start).view());
  json.key("args").begin_object();
  json.key("operation").string(operation);
  json.key("kernel").string(kernel);
  json.key("phase").number(phase);
  json.key("epoch").number(epoch);
  json.key("tile").number(physical_tile);
  // The exact cycles are kept as well, since whole nanoseconds can round them.
  json.key("offset_cycles").number(placed.offset);
  json.key("duration_cycles").number(placed.duration);
  // A list of name and value pairs instead of one object, so a name that occurs twice keeps both
  // values.
  json.key("metadata").begin_array();
  write_metadata_entries();
  json.end_array();
  json.end_object();
  json.end_object();
}

void write_metadata_entry(JsonWriter& json, std::string_view name, std::string_view value) {
  json.begin_object().key("name").string(name).key("value").string(value);
  json.end_object();
}

// The events of one tile's placed samples, each on its lane's thread.
void write_sample_events(JsonWriter& json, std::span<const quarn_package::TileProfile> tiles,
                         std::size_t position, std::span<const detail::PlacedSample> placed,
                         std::uint64_t first_tid) {
  const quarn_package::TileProfile& tile = tiles[position];
  for (const detail::PlacedSample& entry : placed) {
    // assign_lanes has reordered the placed samples, so the stored index, not the loop's position,
    // leads back to the record.
    const quarn_package::CycleSample& sample = tile.samples[entry.index];
    const quarn_package::ProfileStep& step = sample.step;
    write_event(json, entry, first_tid + entry.lane, tile.physical_tile,
                quarn_profile::kind_name(sample), step.operation, step.kernel, step.phase,
                step.epoch, [&] {
                  for (const quarn_package::ProfileMetadata& item : step.metadata)
                    write_metadata_entry(json, item.name, item.value);
                });
  }
}

void write_sample_events(JsonWriter& json, const quarn_package::ProfileColumns& columns,
                         std::size_t position, std::span<const detail::PlacedSample> placed,
                         std::uint64_t first_tid) {
  const quarn_package::TileColumns tile = columns.tile(position);
  for (const detail::PlacedSample& entry : placed) {
    // The same index picks the row in each of the tile's parallel columns, whose text entries are
    // resolved through columns.text().
    const std::size_t row = entry.index;
    write_event(
        json, entry, first_tid + entry.lane, tile.physical_tile,
        quarn_package::step_kind_name(static_cast<quarn_package::ProfileStepKind>(tile.kind[row])),
        columns.text(tile.operation[row]), columns.text(tile.kernel[row]), tile.phase[row],
        tile.epoch[row], [&] {
          for (const quarn_package::MetadataTexts& item : columns.metadata(tile.metadata[row]))
            write_metadata_entry(json, columns.text(item.name), columns.text(item.value));
        });
  }
}

}  // namespace

// Runs the builder over a profile in memory and shows the order its calls need: fill the layout
// runs, end_layout, begin_writing, add_tiles, finish. The tiles are read twice because a tile's
// thread numbers depend on the lanes of tiles written before it.
TraceStats write_trace(std::ostream& out, const quarn_package::ProfileReport& report,
                       const quarn_profile::Query& query, std::string profile_name) {
  TraceBuilder trace(query, report.clock_hz, std::move(profile_name));
  trace.open_layout_run().add(report.tiles);
  trace.end_layout();
  trace.begin_writing(out);
  trace.add_tiles(report.tiles);
  return trace.finish();
}

// The one writer of the whole trace, and the events of tiles that came out
// of order: one chunk per tile in a temporary file, copied out in order at
// the end.
struct TraceBuilder::Output {
  struct Chunk {
    long start = 0;
    std::size_t size = 0;
  };
  explicit Output(std::ostream& out) : json(out) {}
  JsonWriter json;
  // Stays null when the tiles are already in order. Closing a file made by tmpfile also deletes
  // it, so an exception leaves none behind.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool{nullptr, &std::fclose};
  std::vector<Chunk> chunks;  // in profile order
};

void TraceBuilder::LayoutRun::add(std::span<const quarn_package::TileProfile> tiles) {
  read(tiles);
}

void TraceBuilder::LayoutRun::add(const quarn_package::ProfileColumns& tiles) {
  read(tiles);
}

template <typename Tiles>
void TraceBuilder::LayoutRun::read(const Tiles& tiles) {
  place_matching(tiles, tile_count(tiles), trace_->query_, trace_->clock_hz_,
                 [&](std::size_t position, std::span<detail::PlacedSample> placed) {
                   // Two numbers per tile are all that the layout keeps; the placed samples are
                   // dropped and worked out again when writing.
                   physical_tiles_.push_back(physical_tile_at(tiles, position));
                   lanes_.push_back(detail::assign_lanes(placed));
                 });
}

TraceBuilder::TraceBuilder(quarn_profile::Query query, std::uint64_t clock_hz,
                           std::string profile_name)
    : query_(std::move(query)), clock_hz_(clock_hz), profile_name_(std::move(profile_name)) {}

// Defined here, where Output is a complete type, because destroying output_ needs its definition.
TraceBuilder::~TraceBuilder() = default;

// Runs are joined in the order they were opened, so they must be opened in profile order, whatever
// order they are filled in. The run refers back to this builder for the query and clock.
TraceBuilder::LayoutRun& TraceBuilder::open_layout_run() {
  return runs_.emplace_back(LayoutRun(*this));
}

void TraceBuilder::end_layout() {
  for (LayoutRun& run : runs_) {
    physical_tiles_.insert(physical_tiles_.end(), run.physical_tiles_.begin(),
                           run.physical_tiles_.end());
    lanes_.insert(lanes_.end(), run.lanes_.begin(), run.lanes_.end());
  }
  // Ends the references that open_layout_run returned, so all runs must be filled by now.
  runs_.clear();
  // Tiles in order of their physical number; tiles that share a number keep
  // their profile order.
  write_order_.resize(physical_tiles_.size());
  std::iota(write_order_.begin(), write_order_.end(), std::size_t{0});
  std::stable_sort(write_order_.begin(), write_order_.end(), [&](std::size_t a, std::size_t b) {
    return physical_tiles_[a] < physical_tiles_[b];
  });
  // Equal neighbours count as in order, which agrees with the stable sort. When this is true the
  // events can go straight to the output.
  in_order_ = std::is_sorted(physical_tiles_.begin(), physical_tiles_.end());
  first_tids_.assign(physical_tiles_.size(), 0);
  std::uint64_t next_tid = 1;
  // Gives each tile a block of consecutive tids in write order. Physical tiles 5, 2, 2 with 1, 2
  // and 0 lanes are visited as positions 1, 2, 0 and get first tids 3, 1, 3; the tile without
  // lanes shares a number but writes no thread.
  for (const std::size_t position : write_order_) {
    first_tids_[position] = next_tid;
    next_tid += lanes_[position];
  }
}

// Needs the order and tids from end_layout. The stream is kept by pointer and must live until
// finish() returns.
void TraceBuilder::begin_writing(std::ostream& out) {
  out_ = &out;
  output_ = std::make_unique<Output>(out);
  if (!in_order_) {
    output_->spool.reset(std::tmpfile());
    if (output_->spool == nullptr)
      throw std::runtime_error("cannot create a temporary file for the trace");
  }
  JsonWriter& json = output_->json;
  json.begin_object();
  // Affects how a viewer displays times, not the unit of ts and dur.
  json.key("displayTimeUnit").string("ns");
  json.key("traceEvents").begin_array();
  // This event opens the array, so no tile's events come first in it, whichever order their chunks
  // are copied in.
  json.line_break().begin_object();
  json.key("name").string("process_name");
  json.key("ph").string("M");
  json.key("pid").number(kPid);
  json.key("tid").number(1);
  json.key("args").begin_object().key("name").string(profile_name_).end_object();
  json.end_object();
}

void TraceBuilder::add_tiles(std::span<const quarn_package::TileProfile> tiles) {
  write_tiles(tiles);
}

void TraceBuilder::add_tiles(const quarn_package::ProfileColumns& tiles) {
  write_tiles(tiles);
}

template <typename Tiles>
void TraceBuilder::write_tiles(const Tiles& tiles) {
  JsonWriter& json = output_->json;
  std::ostringstream chunk;
  place_matching(
      tiles, tile_count(tiles), query_, clock_hz_,
      [&](std::size_t run_position, std::span<detail::PlacedSample> placed) {
        const std::uint32_t physical_tile = physical_tile_at(tiles, run_position);
        // Counts across calls, while run_position starts again at 0 in each, so runs must be added
        // in profile order.
        const std::size_t position = next_tile_++;
        const std::uint32_t lanes = detail::assign_lanes(placed);
        // The tids were reserved from the layout's lane counts; an extra lane now would run into
        // the next tile's numbers. The bounds test comes first because the others index by
        // position.
        if (position >= physical_tiles_.size() || physical_tiles_[position] != physical_tile ||
            lanes_[position] != lanes) {
          throw std::runtime_error("the profile changed between its two readings");
        }
        // Out of order, the tile's events are collected in a string first, so that they can be
        // stored as one piece and moved later.
        if (!in_order_) {
          chunk.str("");
          json.redirect(chunk);
        }
        const std::uint64_t first_tid = first_tids_[position];
        write_lane_threads(json, physical_tile, first_tid, lanes);
        write_sample_events(json, tiles, run_position, placed, first_tid);
        stats_.threads += lanes;
        stats_.sample_events += placed.size();
        if (!in_order_) {
          json.redirect(*out_);
          const std::string text = chunk.str();
          std::FILE* spool = output_->spool.get();
          const long start = std::ftell(spool);
          if (start < 0 || std::fwrite(text.data(), 1, text.size(), spool) != text.size()) {
            throw std::runtime_error("cannot write the trace's temporary file");
          }
          // Added even for a tile that wrote no text, so that a chunk's index stays equal to the
          // tile's profile position.
          output_->chunks.push_back({start, text.size()});
        }
      });
}

TraceStats TraceBuilder::finish() {
  // Catches a second reading with too few tiles; one with too many already fails in write_tiles.
  if (next_tile_ != physical_tiles_.size())
    throw std::runtime_error("the profile changed between its two readings");
  JsonWriter& json = output_->json;
  if (!in_order_) {
    // The copies below bypass the writer, so any text it still holds must reach the stream before
    // them.
    json.flush();
    std::FILE* spool = output_->spool.get();
    std::string buffer;
    for (const std::size_t position : write_order_) {
      const Output::Chunk& chunk = output_->chunks[position];
      buffer.resize(chunk.size);
      // The seek also lets the file change from writing to reading, which C requires. An empty
      // chunk passes, as zero bytes are asked for and zero are read.
      if (std::fseek(spool, chunk.start, SEEK_SET) != 0 ||
          std::fread(buffer.data(), 1, chunk.size, spool) != chunk.size) {
        throw std::runtime_error("cannot read the trace's temporary file");
      }
      out_->write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
    output_->spool.reset();
  }
  // Closes the array and the object that begin_writing left open; until then the output is not
  // complete JSON.
  json.line_break().end_array().end_object().finish();
  return stats_;
}

}  // namespace quarn_pictures
