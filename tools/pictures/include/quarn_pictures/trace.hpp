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
#include <iosfwd>
#include <string>

#include "quarn_package/profile.hpp"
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

}  // namespace quarn_pictures
