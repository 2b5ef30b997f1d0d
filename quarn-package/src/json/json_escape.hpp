// JSON string escaping: the one place that decides how a text is written
// between quotes, used by the writer and by error messages.
#pragma once

#include <string>
#include <string_view>

#include "quarn_package/json_string.hpp"

namespace quarn_package::detail {

// The escaper of every output (quarn_package/json_string.hpp).
using quarn_package::append_json_string;

// Returns `text` as a quoted JSON string for a message, cut after `limit`
// bytes (at a character boundary) with "..." so one huge value cannot flood it.
std::string quote_for_message(std::string_view text, std::size_t limit = 40);

}  // namespace quarn_package::detail
