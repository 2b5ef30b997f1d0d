// Where a positional input can be split between reading threads: at the
// start of a tile. An object whose first key is "physical_tile" is a tile in
// any valid profile: inside a string, the quote before the key would end
// the string and leave the bare word physical_tile, which no valid document
// holds. A split found in a document that is not valid is caught by the
// reader of the range before it, which does not arrive there at a tile's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_source.hpp"

namespace quarn_package::detail {

// Returns up to `ranges` - 1 increasing offsets, each that of the '{' of a
// text `{"physical_tile"` (with any whitespace after the brace) found at or
// after k * size / ranges, for k from 1 on. A search gives up after a range's
// length (at least 64 KiB, at most 64 MiB), so a range without a tile start
// is left out.
std::vector<std::uint64_t> find_tile_starts(const PositionalInput& input, std::size_t ranges);

}  // namespace quarn_package::detail
