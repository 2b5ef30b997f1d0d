// The reading behind stream_profile and the load functions, with the sizes
// that tests and fuzzers turn down to reach every path on small inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "byte_source.hpp"
#include "quarn_package/profile_stream.hpp"

namespace quarn_package::detail {

struct ReadTuning {
  // A positional input is split into ranges of at least this many bytes, one
  // per thread; below twice this it is read on one thread, which costs
  // less than starting another.
  std::uint64_t parallel_from = std::uint64_t{16} << 20;
  // Each thread reads through a window of this many bytes, which grows for
  // a sample that does not fit.
  std::size_t block_size = std::size_t{256} << 10;
};

// Reads a profile from `positional`, split between threads, or, when it is
// nullptr, from `in_order` on one thread.
StreamedProfile stream_input(const PositionalInput* positional,
                             std::unique_ptr<ByteSource> in_order, std::string_view source,
                             const StreamOptions& options, const OpenRun& open_run,
                             const ReadTuning& tuning);

// Reads a profile held in memory.
StreamedProfile stream_text(std::string_view text, std::string_view source,
                            const StreamOptions& options, const OpenRun& open_run,
                            const ReadTuning& tuning = {});

// Reads a profile file.
StreamedProfile stream_file(const std::filesystem::path& path, std::string_view source,
                            const StreamOptions& options, const OpenRun& open_run,
                            const ReadTuning& tuning = {});

}  // namespace quarn_package::detail
