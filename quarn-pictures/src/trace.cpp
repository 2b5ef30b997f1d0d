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

#include "json_out.hpp"
#include "lanes.hpp"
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

void write_metadata(detail::JsonOut& json, std::string_view name, std::uint64_t tid,
                    std::string_view arg_name, auto write_value) {
  json.raw(",\n{\"name\":").string(name);
  json.raw(",\"ph\":\"M\",\"pid\":").number(kPid).raw(",\"tid\":").number(tid);
  json.raw(",\"args\":{").key(arg_name);
  write_value();
  json.raw("}}");
}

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

void write_sample_event(detail::JsonOut& json, const quarn_package::TileProfile& tile,
                        const detail::PlacedSample& placed, std::uint64_t tid) {
  const quarn_package::CycleSample& sample = tile.samples[placed.index];
  const quarn_package::ProfileStep& step = sample.step;
  json.raw(",\n{\"name\":").string(step.kernel.empty() ? step.operation : step.kernel);
  json.raw(",\"cat\":").string(quarn_profile::kind_name(sample));
  json.raw(",\"ph\":\"X\",\"pid\":").number(kPid).raw(",\"tid\":").number(tid);
  json.raw(",\"ts\":").micros(placed.start).raw(",\"dur\":").micros(placed.end - placed.start);
  json.raw(",\"args\":{\"operation\":").string(step.operation);
  json.raw(",\"kernel\":").string(step.kernel);
  json.raw(",\"phase\":").number(std::uint64_t{step.phase});
  json.raw(",\"epoch\":").number(std::uint64_t{step.epoch});
  json.raw(",\"tile\":").number(std::uint64_t{tile.physical_tile});
  json.raw(",\"offset_cycles\":").number(placed.offset);
  json.raw(",\"duration_cycles\":").number(std::uint64_t{placed.duration});
  json.raw(",\"metadata\":[");
  for (std::size_t i = 0; i < step.metadata.size(); ++i) {
    json.raw(i == 0 ? "{\"name\":" : ",{\"name\":").string(step.metadata[i].name);
    json.raw(",\"value\":").string(step.metadata[i].value).raw("}");
  }
  json.raw("]}}");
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

// The events of tiles that came out of order: one chunk per tile in a
// temporary file, copied out in order at the end.
struct TraceBuilder::Spool {
  struct Chunk {
    long start = 0;
    std::size_t size = 0;
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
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
  if (!in_order_) {
    spool_ = std::make_unique<Spool>();
    if (spool_->file == nullptr)
      throw std::runtime_error("cannot create a temporary file for the trace");
    return;
  }
  detail::JsonOut json(out);
  json.raw("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n");
  json.raw("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":").number(kPid);
  json.raw(",\"tid\":1,\"args\":{\"name\":").string(profile_name_).raw("}}");
  json.flush();
}

void TraceBuilder::add_tiles(std::span<const quarn_package::TileProfile> tiles) {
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
    chunk.str("");
    detail::JsonOut json(in_order_ ? *out_ : chunk);
    const std::uint64_t first_tid = first_tids_[position];
    write_lane_threads(json, tile.physical_tile, first_tid, lanes);
    for (const detail::PlacedSample& sample : placed) {
      write_sample_event(json, tile, sample, first_tid + sample.lane);
    }
    json.flush();
    stats_.threads += lanes;
    stats_.sample_events += placed.size();
    if (!in_order_) {
      const std::string text = chunk.str();
      const long start = std::ftell(spool_->file.get());
      if (start < 0 ||
          std::fwrite(text.data(), 1, text.size(), spool_->file.get()) != text.size()) {
        throw std::runtime_error("cannot write the trace's temporary file");
      }
      spool_->chunks.push_back({start, text.size()});
    }
  }
}

TraceStats TraceBuilder::finish() {
  if (next_tile_ != physical_tiles_.size())
    throw std::runtime_error("the profile changed between its two readings");
  if (!in_order_) {
    in_order_ = true;
    begin_writing(*out_);
    std::string buffer;
    for (const std::size_t position : write_order_) {
      const Spool::Chunk& chunk = spool_->chunks[position];
      buffer.resize(chunk.size);
      if (std::fseek(spool_->file.get(), chunk.start, SEEK_SET) != 0 ||
          std::fread(buffer.data(), 1, chunk.size, spool_->file.get()) != chunk.size) {
        throw std::runtime_error("cannot read the trace's temporary file");
      }
      out_->write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
    spool_.reset();
  }
  detail::JsonOut json(*out_);
  json.raw("\n]}\n");
  json.flush();
  return stats_;
}

}  // namespace quarn_pictures
