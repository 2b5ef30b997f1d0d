// The program that every tile of a generated profile runs: one epoch is a
// fixed list of steps, alternating compute and exchange, with phases rising
// through the epoch. Epochs repeat the list, as a training loop repeats its
// iterations, so a (phase, epoch) pair names one run of one phase.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn_package/profile.hpp"
#include "random.hpp"

namespace quarn_generate::detail {

// One step of the program: what runs, and how long it takes on a typical tile.
struct ProgramStep {
  quarn_package::ProfileStep step;   // epoch 0; the generator sets the epoch
  std::uint32_t typical_cycles = 0;  // before per-tile jitter and the long tail
};

// Builds the steps of one epoch from the seed: two per phase, compute first.
std::vector<ProgramStep> build_program(std::uint64_t seed);

// Draws one sample's duration around a step's typical duration: a few percent
// of jitter, and now and then a straggler several times slower, up to
// 2^tail_octaves times (at most 40).
std::uint32_t draw_duration(Random& random, std::uint32_t typical_cycles,
                            std::uint32_t tail_octaves = 10);

// A typical duration spread evenly on a log scale between `low` and 2^octaves
// times `low`, in quarter octaves.
std::uint32_t log_spread(Random& random, std::uint32_t low, std::uint32_t octaves);

}  // namespace quarn_generate::detail
