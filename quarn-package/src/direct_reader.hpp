// The direct reader: builds the records straight from the text in one pass,
// with no index of the document, and on large inputs with a second thread
// that reads the later half of the tiles. It is strict and knows no error
// messages: anything that is not a valid profile, or that it leaves to the
// general reader (escaped keys, for one), makes it give up, and the caller
// then runs the general reader, which names the fault.
#pragma once

#include <cstddef>
#include <optional>

#include "padded_input.hpp"
#include "quarn_package/profile.hpp"

namespace quarn_package::detail {

// Inputs from this size up are read by two threads when the machine has two
// cores; below it a second thread costs more than it saves.
inline constexpr std::size_t kParallelReadFrom = std::size_t{32} << 20;

// Returns the report of a valid profile, or nothing when the input is not
// one or holds a form left to the general reader. Inputs of at least
// `parallel_from` bytes are split between two threads at a tile.
std::optional<ProfileReport> read_direct(const PaddedInput& input, std::size_t parallel_from = kParallelReadFrom);

}  // namespace quarn_package::detail
