// Reading compact profile files (docs/profile-format.md): a regular file is
// checked through its trailer and index first, then its chunks are decoded on
// several threads, each thread holding one chunk at a time; a stream is read
// in order, chunk after chunk, and its index checked against them at the end.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "byte_source.hpp"
#include "quarn_package/profile_stream.hpp"

namespace quarn_package::detail {

// True when `first`, the first bytes of an input, starts a compact file.
inline bool starts_compact(std::string_view first) noexcept {
  return first.substr(0, kCompactMagic.size()) == kCompactMagic;
}

// Reads a compact profile from `positional` or, when it is nullptr, from
// `in_order`. Throws ProfileError "<source>: <part>: <problem>", where the
// part is the header, a chunk (by number, from 0), the index or the trailer.
StreamedProfile stream_compact(const PositionalInput* positional,
                               std::unique_ptr<ByteSource> in_order, std::string_view source,
                               const StreamOptions& options, const OpenRun& open_run);

// The summaries of the chunks of the compact file `input`, from its checked index.
std::vector<ChunkSummary> compact_index(const PositionalInput& input, std::string_view source);

}  // namespace quarn_package::detail
