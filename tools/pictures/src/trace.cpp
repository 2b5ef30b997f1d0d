// The trace export: tiles in order of their physical number, each tile's
// matching samples placed in nanoseconds, spread over lanes and streamed out.
#include "quarn_pictures/trace.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <vector>

#include "json_out.hpp"
#include "lanes.hpp"
#include "trace_time.hpp"

namespace quarn_pictures {

namespace {

// Every event carries this same number, which places all threads under the one process named at
// the start of the trace.
constexpr std::uint64_t kPid = 1;

// Returns the tiles' positions in the report, ordered by physical tile; tiles
// that share a number keep their report order.
std::vector<std::size_t> tiles_in_order(const quarn_package::ProfileReport& report) {
  // Sorts positions instead of tiles, so the report stays untouched and no samples are copied.
  std::vector<std::size_t> order(report.tiles.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return report.tiles[a].physical_tile < report.tiles[b].physical_tile;
  });
  return order;
}

// Places the tile's matching samples on its timeline, in nanoseconds, with the
// offset and duration computed exactly as the query engine computes them.
std::vector<detail::PlacedSample> place_matching(const quarn_package::TileProfile& tile,
                                                 const quarn_profile::Query& query,
                                                 std::uint64_t clock_hz) {
  std::vector<detail::PlacedSample> placed;
  // front() below needs at least one sample.
  if (tile.samples.empty()) return placed;
  const std::uint32_t base = tile.samples.front().start_cycle;
  for (std::size_t i = 0; i < tile.samples.size(); ++i) {
    const quarn_package::CycleSample& sample = tile.samples[i];
    // Counted from the tile's first sample, matching or not, and modulo 2^32: base 4294967290 and
    // start 4 are 10 cycles apart.
    const std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - base);
    const std::uint32_t cycles = quarn_profile::duration(sample);
    if (!quarn_profile::matches_query(query, tile.physical_tile, sample, offset, cycles)) continue;
    const std::uint64_t start = detail::cycles_to_ns(offset, clock_hz);
    // The duration is converted on its own and then added, so samples of equal cycle counts get
    // equal lengths wherever they start. The index is the position in tile.samples, not among the
    // matches, so the sample can be found again whatever the order of `placed`.
    placed.push_back({.start = start,
                      .end = start + detail::cycles_to_ns(cycles, clock_hz),
                      .index = static_cast<std::uint32_t>(i)});
  }
  return placed;
}

// Opens with a comma, so another event must already stand in the array; write_trace's process_name
// event is that first one. `write_value` has to write exactly one JSON value, as the name and
// colon before it are already out.
void write_metadata(detail::JsonOut& json, std::string_view name, std::uint64_t tid,
                    std::string_view arg_name, auto write_value) {
  json.raw(",\n{\"name\":").string(name);
  json.raw(",\"ph\":\"M\",\"pid\":").number(kPid).raw(",\"tid\":").number(tid);
  json.raw(",\"args\":{").key(arg_name);
  write_value();
  json.raw("}}");
}

// Gives each lane a thread of its own with consecutive ids. Tile 7 with first_tid 4 and two lanes
// becomes thread 4, "tile 7", and thread 5, "tile 7 (lane 2)"; with no lanes nothing is written.
void write_lane_threads(detail::JsonOut& json, std::uint32_t physical_tile, std::uint64_t first_tid,
                        std::uint32_t lanes) {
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

// `tile` must be the one that `placed` was made from, since the index is looked up in its samples.
void write_sample_event(detail::JsonOut& json, const quarn_package::TileProfile& tile,
                        const detail::PlacedSample& placed, std::uint64_t tid) {
  const quarn_package::CycleSample& sample = tile.samples[placed.index];
  const quarn_package::ProfileStep& step = sample.step;
  const std::uint32_t base = tile.samples.front().start_cycle;
  // A step without a kernel is shown under its operation instead; the args below still carry both,
  // the empty one included.
  json.raw(",\n{\"name\":").string(step.kernel.empty() ? step.operation : step.kernel);
  json.raw(",\"cat\":").string(quarn_profile::kind_name(sample));
  json.raw(",\"ph\":\"X\",\"pid\":").number(kPid).raw(",\"tid\":").number(tid);
  // The end was built as start plus a duration, so this unsigned difference cannot go below zero.
  json.raw(",\"ts\":").micros(placed.start).raw(",\"dur\":").micros(placed.end - placed.start);
  json.raw(",\"args\":{\"operation\":").string(step.operation);
  json.raw(",\"kernel\":").string(step.kernel);
  json.raw(",\"phase\":").number(std::uint64_t{step.phase});
  json.raw(",\"epoch\":").number(std::uint64_t{step.epoch});
  json.raw(",\"tile\":").number(std::uint64_t{tile.physical_tile});
  // The exact cycle counts go along with the times, which are rounded to nanoseconds.
  json.raw(",\"offset_cycles\":")
      .number(std::uint64_t{static_cast<std::uint32_t>(sample.start_cycle - base)});
  json.raw(",\"duration_cycles\":").number(std::uint64_t{quarn_profile::duration(sample)});
  // Metadata is written as an array of name and value pairs, so that repeated names and their
  // order survive, which keys of one object would not ensure.
  json.raw(",\"metadata\":[");
  for (std::size_t i = 0; i < step.metadata.size(); ++i) {
    json.raw(i == 0 ? "{\"name\":" : ",{\"name\":").string(step.metadata[i].name);
    json.raw(",\"value\":").string(step.metadata[i].value).raw("}");
  }
  json.raw("]}}");
}

}  // namespace

// Works through one tile at a time: place its matches, assign lanes, name the threads, write the
// events. Only that tile's placements are held, while the text leaves through JsonOut's buffer.
// The statistics are returned only after the final flush has succeeded.
TraceStats write_trace(std::ostream& out, const quarn_package::ProfileReport& report,
                       const quarn_profile::Query& query, std::string profile_name) {
  detail::JsonOut json(out);
  TraceStats stats;
  json.raw("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n");
  // Written without a leading comma because it is the first event; all later ones bring their own.
  // It also keeps the array valid when no sample matches.
  json.raw("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":").number(kPid);
  json.raw(",\"tid\":1,\"args\":{\"name\":").string(profile_name).raw("}}");

  std::uint64_t next_tid = 1;
  for (const std::size_t tile_index : tiles_in_order(report)) {
    const quarn_package::TileProfile& tile = report.tiles[tile_index];
    std::vector<detail::PlacedSample> placed = place_matching(tile, query, report.clock_hz);
    // Has to run before the loop below, which reads the lane of each placed sample.
    const std::uint32_t lanes = detail::assign_lanes(placed);
    write_lane_threads(json, tile.physical_tile, next_tid, lanes);
    for (const detail::PlacedSample& sample : placed) {
      write_sample_event(json, tile, sample, next_tid + sample.lane);
    }
    // Moves past the lanes just used, so ids never collide between tiles: lane counts of 2 and 1
    // take threads 1 and 2, then 3.
    next_tid += lanes;
    stats.threads += lanes;
    stats.sample_events += placed.size();
  }
  json.raw("\n]}\n");
  // Sends the remainder that is still under the buffer's threshold, and throws if the stream has
  // failed.
  json.flush();
  return stats;
}

}  // namespace quarn_pictures
