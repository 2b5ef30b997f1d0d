// A query's answer as Python objects: the totals and the whole answer as
// dicts shaped like the command's JSON output, and the group rows and listed
// samples as columns (NumPy arrays of the engine's integer and floating types,
// lists of texts) for pandas to frame. Called with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include "quarn_profile/query.hpp"

namespace quarn_python {

// clock_hz, tile_count, sample_count, matched_sample_count,
// profile_span_cycles, profile_span_ms and at_offset (None without an instant).
pybind11::dict totals(const quarn_profile::QueryReport& report);

// One entry per column, in order: name, one column per dimension that any
// group carries (as the command's CSV has them, numbers as uint32), then one
// per figure of GroupSummary with its C++ type.
pybind11::dict group_columns(const quarn_profile::QueryReport& report);

// One entry per field of SampleRecord; metadata as a list of (name, value) tuples per sample.
pybind11::dict sample_columns(const quarn_profile::QueryReport& report);

// The totals with "groups" and "samples", field for field what json.loads
// gives for the command's --format json output.
pybind11::dict report_dict(const quarn_profile::QueryReport& report);

// The report that report_dict gave, so that an answer pickles as its dict.
// Throws pybind11's cast errors (TypeError) for anything else.
quarn_profile::QueryReport report_from_dict(const pybind11::dict& values);

}  // namespace quarn_python
