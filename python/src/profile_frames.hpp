// A loaded profile's columns made ready for pandas (quarn.Profile.to_pandas):
// NumPy arrays filled in C++ with no Python object per sample; a text column's
// codes number that column's own texts, each given once. Called with the GIL
// held; the arrays are filled with it released.
#pragma once

#include <pybind11/pybind11.h>

#include "quarn_package/profile_columns.hpp"

namespace quarn_python {

// The sample frame's columns and the categories of its text columns, as a pair
// of dicts. The first has one entry per column, one row per sample, tiles in
// order: tile, offset, duration, phase, epoch (uint32); kind (codes of
// step_kind_words); operation, kernel (codes into that column's categories, in
// the integer type pandas keeps for codes of that many categories, so that
// Categorical.from_codes takes them as they are); metadata (uint32, the
// sample's metadata list number). The second maps "operation" and "kernel" to
// the column's distinct texts as str, sorted as Python sorts str (by code
// point), a text's code being its place there.
pybind11::tuple sample_frame_columns(const quarn_package::ProfileColumns& columns);

// One row per entry of every metadata list, in list order: list (uint32, the
// list number), name and value (uint32 text numbers into pool_texts). List 0,
// the empty list, has no rows.
pybind11::dict metadata_frame_columns(const quarn_package::ProfileColumns& columns);

// The pool: text n as str at index n, decoded from UTF-8 (text 0 is "").
pybind11::list pool_texts(const quarn_package::ProfileColumns& columns);

// The words of the step kinds, in the order of their numbers (0 exchange, 1 compute).
pybind11::list step_kind_words();

}  // namespace quarn_python
