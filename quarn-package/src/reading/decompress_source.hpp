// JSON profiles compressed with gzip or zstd, read through a decompressing
// source, and the look at an input's first bytes that tells the forms apart.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "byte_source.hpp"

namespace quarn_package::detail {

enum class InputForm { Json, Compact, Gzip, Zstd };

// The bytes that tell the forms apart: the compact magic is the longest.
inline constexpr std::size_t kFormBytes = 8;

// The form of an input whose first bytes (up to kFormBytes) are `first`.
InputForm form_of(std::string_view first) noexcept;

// Returns a source that gives `first`, then the rest of `rest`: an input
// read in order, with its first bytes already taken to learn its form.
std::unique_ptr<ByteSource> replayed(std::string first, std::unique_ptr<ByteSource> rest);

// Returns a source of the decompressed bytes of `compressed` (one or more
// gzip members, or zstd frames, one after another). Throws ProfileError
// naming `source` for data that does not decompress or is cut short.
std::unique_ptr<ByteSource> decompressed(InputForm form, std::unique_ptr<ByteSource> compressed,
                                         std::string_view source);

}  // namespace quarn_package::detail
