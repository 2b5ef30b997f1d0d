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
#include "trace_time.hpp"
#include "visit.hpp"

namespace quarn_pictures {

namespace {

constexpr std::uint64_t kPid = 1;

// Places the tile's matching samples on its timeline, in nanoseconds, as the
// engine's walk places and tests them.
std::vector<detail::PlacedSample> place_matching(const quarn_package::TileProfile& tile,
                                                 const quarn_profile::detail::SampleFilter& filter,
                                                 std::uint64_t clock_hz) {
  std::vector<detail::PlacedSample> placed;
  quarn_profile::detail::visit_matches(
      std::span(&tile, 1), filter, nullptr, [&](const quarn_profile::detail::Match& match) {
        const std::uint64_t start = detail::cycles_to_ns(match.offset, clock_hz);
        placed.push_back({.start = start,
                          .end = start + detail::cycles_to_ns(match.duration, clock_hz),
                          .index = static_cast<std::uint32_t>(match.index),
                          .offset = match.offset,
                          .duration = match.duration});
      });
  return placed;
}

using quarn_package::JsonWriter;

// Every event is an element of traceEvents on a line of its own.
void write_metadata(JsonWriter& json, std::string_view name, std::uint64_t tid,
                    std::string_view arg_name, auto write_value) {
  json.line_break().begin_object();
  json.key("name").string(name);
  json.key("ph").string("M");
  json.key("pid").number(kPid);
  json.key("tid").number(tid);
  json.key("args").begin_object().key(arg_name);
  write_value();
  json.end_object();
  json.end_object();
}

void write_lane_threads(JsonWriter& json, std::uint32_t physical_tile, std::uint64_t first_tid,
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

void write_sample_event(JsonWriter& json, const quarn_package::TileProfile& tile,
                        const detail::PlacedSample& placed, std::uint64_t tid) {
  const quarn_package::CycleSample& sample = tile.samples[placed.index];
  const quarn_package::ProfileStep& step = sample.step;
  json.line_break().begin_object();
  json.key("name").string(step.kernel.empty() ? step.operation : step.kernel);
  json.key("cat").string(quarn_profile::kind_name(sample));
  json.key("ph").string("X");
  json.key("pid").number(kPid);
  json.key("tid").number(tid);
  json.key("ts").number_text(detail::MicrosText(placed.start).view());
  json.key("dur").number_text(detail::MicrosText(placed.end - placed.start).view());
  json.key("args").begin_object();
  json.key("operation").string(step.operation);
  json.key("kernel").string(step.kernel);
  json.key("phase").number(step.phase);
  json.key("epoch").number(step.epoch);
  json.key("tile").number(tile.physical_tile);
  json.key("offset_cycles").number(placed.offset);
  json.key("duration_cycles").number(placed.duration);
  json.key("metadata").begin_array();
  for (const quarn_package::ProfileMetadata& entry : step.metadata) {
    json.begin_object().key("name").string(entry.name).key("value").string(entry.value);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  json.end_object();
}

}  // namespace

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
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool{nullptr, &std::fclose};
  std::vector<Chunk> chunks;  // in profile order
};

void TraceBuilder::LayoutRun::add(std::span<const quarn_package::TileProfile> tiles) {
  const quarn_profile::detail::SampleFilter filter(trace_->query_);
  for (const quarn_package::TileProfile& tile : tiles) {
    std::vector<detail::PlacedSample> placed = place_matching(tile, filter, trace_->clock_hz_);
    physical_tiles_.push_back(tile.physical_tile);
    lanes_.push_back(detail::assign_lanes(placed));
  }
}

TraceBuilder::TraceBuilder(quarn_profile::Query query, std::uint64_t clock_hz,
                           std::string profile_name)
    : query_(std::move(query)), clock_hz_(clock_hz), profile_name_(std::move(profile_name)) {}

TraceBuilder::~TraceBuilder() = default;

TraceBuilder::LayoutRun& TraceBuilder::open_layout_run() {
  return runs_.emplace_back(LayoutRun(*this));
}

void TraceBuilder::end_layout() {
  for (LayoutRun& run : runs_) {
    physical_tiles_.insert(physical_tiles_.end(), run.physical_tiles_.begin(),
                           run.physical_tiles_.end());
    lanes_.insert(lanes_.end(), run.lanes_.begin(), run.lanes_.end());
  }
  runs_.clear();
  // Tiles in order of their physical number; tiles that share a number keep
  // their profile order.
  write_order_.resize(physical_tiles_.size());
  std::iota(write_order_.begin(), write_order_.end(), std::size_t{0});
  std::stable_sort(write_order_.begin(), write_order_.end(), [&](std::size_t a, std::size_t b) {
    return physical_tiles_[a] < physical_tiles_[b];
  });
  in_order_ = std::is_sorted(physical_tiles_.begin(), physical_tiles_.end());
  first_tids_.assign(physical_tiles_.size(), 0);
  std::uint64_t next_tid = 1;
  for (const std::size_t position : write_order_) {
    first_tids_[position] = next_tid;
    next_tid += lanes_[position];
  }
}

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
  json.key("displayTimeUnit").string("ns");
  json.key("traceEvents").begin_array();
  json.line_break().begin_object();
  json.key("name").string("process_name");
  json.key("ph").string("M");
  json.key("pid").number(kPid);
  json.key("tid").number(1);
  json.key("args").begin_object().key("name").string(profile_name_).end_object();
  json.end_object();
}

void TraceBuilder::add_tiles(std::span<const quarn_package::TileProfile> tiles) {
  JsonWriter& json = output_->json;
  std::ostringstream chunk;
  const quarn_profile::detail::SampleFilter filter(query_);
  for (const quarn_package::TileProfile& tile : tiles) {
    const std::size_t position = next_tile_++;
    std::vector<detail::PlacedSample> placed = place_matching(tile, filter, clock_hz_);
    const std::uint32_t lanes = detail::assign_lanes(placed);
    if (position >= physical_tiles_.size() || physical_tiles_[position] != tile.physical_tile ||
        lanes_[position] != lanes) {
      throw std::runtime_error("the profile changed between its two readings");
    }
    if (!in_order_) {
      chunk.str("");
      json.redirect(chunk);
    }
    const std::uint64_t first_tid = first_tids_[position];
    write_lane_threads(json, tile.physical_tile, first_tid, lanes);
    for (const detail::PlacedSample& sample : placed) {
      write_sample_event(json, tile, sample, first_tid + sample.lane);
    }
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
      output_->chunks.push_back({start, text.size()});
    }
  }
}

TraceStats TraceBuilder::finish() {
  if (next_tile_ != physical_tiles_.size())
    throw std::runtime_error("the profile changed between its two readings");
  JsonWriter& json = output_->json;
  if (!in_order_) {
    json.flush();
    std::FILE* spool = output_->spool.get();
    std::string buffer;
    for (const std::size_t position : write_order_) {
      const Output::Chunk& chunk = output_->chunks[position];
      buffer.resize(chunk.size);
      if (std::fseek(spool, chunk.start, SEEK_SET) != 0 ||
          std::fread(buffer.data(), 1, chunk.size, spool) != chunk.size) {
        throw std::runtime_error("cannot read the trace's temporary file");
      }
      out_->write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
    output_->spool.reset();
  }
  json.line_break().end_array().end_object().finish();
  return stats_;
}

}  // namespace quarn_pictures
