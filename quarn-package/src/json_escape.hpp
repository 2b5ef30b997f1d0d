// JSON string escaping: the one place that decides how a text is written
// between quotes, used by the writer and by error messages.
#pragma once

#include <string>
#include <string_view>

namespace quarn_package::detail {

// Appends `text` to `out` as a quoted JSON string. Quotes, backslashes and
// control characters (U+0000 to U+001F) are escaped, using the short forms
// \b \f \n \r \t where JSON has them; every other byte, including non-ASCII
// UTF-8, is copied as is.
void append_json_string(std::string& out, std::string_view text);

// Returns `text` as a quoted JSON string for a message, cut after `limit`
// bytes (at a character boundary) with "..." so one huge value cannot flood it.
std::string quote_for_message(std::string_view text, std::size_t limit = 40);

}  // namespace quarn_package::detail
