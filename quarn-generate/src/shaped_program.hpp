// The program of a shape other than `short` (ShapeOptions): one list of steps
// per range of tiles, all with the same phases and kinds in the same places,
// and a tile's own order of the phases.
#pragma once

#include <cstdint>
#include <vector>

#include "program.hpp"
#include "quarn_generate/generate.hpp"
#include "random.hpp"

namespace quarn_generate::detail {

struct ShapedProgram {
  std::uint32_t phases = 0;                      // per epoch; two steps each
  std::vector<std::vector<ProgramStep>> ranges;  // the steps of one epoch, per range of tiles
};

// Builds the program from the shape and the seed.
ShapedProgram build_shaped_program(const ShapeOptions& shape, std::uint64_t seed);

// Returns the range of tiles that `tile` of `tiles` belongs to.
std::size_t tile_range(const ShapedProgram& program, std::uint32_t tile, std::uint32_t tiles);

// Returns the order in which a tile runs the phases of every epoch: rising,
// or shuffled from the tile's own stream when the shape says so.
std::vector<std::uint32_t> phase_order(const ShapedProgram& program, const ShapeOptions& shape,
                                       Random& random);

}  // namespace quarn_generate::detail
