// File: quarn_pictures/trace.hpp
//
// Timeline export in Trace Event Format (the JSON object form), for trace
// viewers such as Perfetto UI and chrome://tracing. One process named after the
// profile, one thread per tile in tile order, and one complete event per
// matching sample, placed on its tile's own timeline. Events are streamed to
// the output as they are made, so the size of the trace is not held in memory.
//
//   std::ofstream out("run.trace.json");
//   quarn_pictures::TraceStats stats =
//       quarn_pictures::write_trace(out, report, quarn_profile::Query{}, "run.json");
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_pictures {

// What one export wrote.
struct TraceStats {
  std::uint64_t sample_events = 0;  // complete events: one per matching sample
  std::uint64_t threads = 0;        // tile threads and their extra lanes
};

// Writes every sample of `report` that passes `query` as a complete event.
// Times are microseconds with three decimals: cycles converted at the clock
// rate and rounded half up to whole nanoseconds; at a clock rate of 0 one cycle
// reads as one microsecond. Samples of a tile that overlap without nesting go
// to extra lanes of that tile. Throws std::ios_base::failure when `out` fails.
TraceStats write_trace(std::ostream& out, const quarn_package::ProfileReport& report,
                       const quarn_profile::Query& query, std::string profile_name);

// The same trace from a profile that is read twice instead of held whole:
//
//   TraceBuilder trace(query, clock_hz, "run.json");
//   for each run of tiles, in order:   trace.open_layout_run().add(tiles);   // first reading
//   trace.end_layout();
//   trace.begin_writing(out);
//   for every batch of tiles, in order: trace.add_tiles(tiles);             // second reading
//   TraceStats stats = trace.finish();
//
// The first reading finds each tile's lanes, which give every tile its thread
// ids; the runs of the first reading may be read on different threads at the
// same time. The second reading, in profile order on one thread, writes the
// events. When the tiles do not come in order of their physical number, each
// tile's events wait in a temporary file until finish() writes them in order.
class TraceBuilder {
 public:
  // The lanes of a run of consecutive tiles.
  class LayoutRun {
   public:
    // Takes the next tiles of the run, as records or as columns.
    void add(std::span<const quarn_package::TileProfile> tiles);
    void add(const quarn_package::ProfileColumns& tiles);

   private:
    template <typename Tiles>
    void read(const Tiles& tiles);
    friend class TraceBuilder;
    explicit LayoutRun(const TraceBuilder& trace) : trace_(&trace) {}
    const TraceBuilder* trace_;
    std::vector<std::uint32_t> physical_tiles_;
    std::vector<std::uint32_t> lanes_;
  };

  TraceBuilder(quarn_profile::Query query, std::uint64_t clock_hz, std::string profile_name);
  TraceBuilder(const TraceBuilder&) = delete;
  TraceBuilder& operator=(const TraceBuilder&) = delete;
  ~TraceBuilder();

  // Opens the first reading's run of the tiles right after those of the run opened before.
  LayoutRun& open_layout_run();
  // Ends the first reading.
  void end_layout();
  // Starts the second reading and writes the trace's start.
  void begin_writing(std::ostream& out);
  // Writes the events of the next tiles of the second reading. Throws
  // std::runtime_error when they are not the tiles of the first reading.
  void add_tiles(std::span<const quarn_package::TileProfile> tiles);
  // The same for tiles as columns: only the texts of the events written are read.
  void add_tiles(const quarn_package::ProfileColumns& tiles);
  // Writes what is left and the trace's end. Throws std::ios_base::failure
  // when the output fails, and std::runtime_error as add_tiles does.
  TraceStats finish();

 private:
  struct Output;
  template <typename Tiles>
  void write_tiles(const Tiles& tiles);

  quarn_profile::Query query_;
  std::uint64_t clock_hz_;
  std::string profile_name_;
  std::deque<LayoutRun> runs_;
  std::vector<std::uint32_t> physical_tiles_;  // in profile order
  std::vector<std::uint32_t> lanes_;           // in profile order
  std::vector<std::uint64_t> first_tids_;      // in profile order
  std::vector<std::size_t> write_order_;       // profile positions by physical tile
  bool in_order_ = true;
  std::ostream* out_ = nullptr;
  std::unique_ptr<Output> output_;  // the writer, and the events of tiles out of order
  std::size_t next_tile_ = 0;
  TraceStats stats_;
};

}  // namespace quarn_pictures
