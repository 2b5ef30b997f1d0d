// A loaded profile's columns made ready for pandas (quarn.Profile.to_pandas):
// NumPy arrays filled in C++ with no Python object per sample, the texts
// given once as the pool that the code columns number into. Called with the
// GIL held; the arrays are filled with it released.
#pragma once

#include <pybind11/pybind11.h>

#include "quarn_package/profile_columns.hpp"

namespace quarn_python {

// One entry per column of the sample frame, one row per sample, tiles in order:
// tile, offset, duration, phase, epoch (uint32); kind (codes of step_kind_words);
// operation, kernel (codes into pool_texts, in the integer type pandas keeps for
// codes of that many categories, so that Categorical.from_codes takes them as they
// are); metadata (uint32, the sample's metadata list number).
pybind11::dict sample_frame_columns(const quarn_package::ProfileColumns& columns);

// One row per entry of every metadata list, in list order: list (uint32, the
// list number), name and value (uint32 text numbers into pool_texts). List 0,
// the empty list, has no rows.
pybind11::dict metadata_frame_columns(const quarn_package::ProfileColumns& columns);

// The pool: text n as str at index n, decoded from UTF-8 (text 0 is "").
pybind11::list pool_texts(const quarn_package::ProfileColumns& columns);

// The words of the step kinds, in the order of their numbers (0 exchange, 1 compute).
pybind11::list step_kind_words();

}  // namespace quarn_python
