// Line and column of a byte offset, for messages about malformed JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn_package::detail {

// Returns "line L, column C" for the byte at `offset` of `text`. Both count
// from 1; columns count characters, so a multi-byte character is one column.
std::string describe_position(std::string_view text, std::size_t offset);

}  // namespace quarn_package::detail
