// The one JSON string escaper of the project: the profile writer, the
// command's JSON output, the trace export and the report pages all quote
// their texts through it, so that they agree byte for byte.
//
// Text that is not valid UTF-8. Profile files never hold it: the reader
// refuses such a file and the writer refuses such a record. A text that
// reaches any other output from the library's API (a group name, a kernel,
// an operation, a metadata entry built in memory) has each byte that does
// not belong to a well-formed UTF-8 sequence replaced by U+FFFD, so that
// every output is valid UTF-8: `append_json_string` writes it as \ufffd, and
// `append_valid_utf8` as the character itself for CSV and the table.
#pragma once

#include <string>
#include <string_view>

namespace quarn_package {

// ForHtml also escapes '<', '>' and '&' (as \u003c, \u003e, \u0026), so that
// the text can sit inside an HTML <script> element without ending it.
enum class JsonEscaping { Plain, ForHtml };

// Appends `text` to `out` as a quoted JSON string. Quotes, backslashes and
// control characters (U+0000 to U+001F) are escaped, with the short forms
// \b \f \n \r \t where JSON has them and \u00xx in lower case otherwise;
// well-formed UTF-8 is copied as is, and every other byte becomes \ufffd.
void append_json_string(std::string& out, std::string_view text,
                        JsonEscaping escaping = JsonEscaping::Plain);

// Appends `text` to `out` with every byte that does not belong to a
// well-formed UTF-8 sequence replaced by U+FFFD; everything else is copied.
void append_valid_utf8(std::string& out, std::string_view text);

}  // namespace quarn_package
