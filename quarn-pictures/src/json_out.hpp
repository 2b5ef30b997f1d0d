// A small buffered JSON writer for the exports. It writes tokens in the order
// it is given them and keeps no document: a caller streams arrays of any
// length through a fixed-size buffer.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace quarn_pictures::detail {

// How strings are escaped. ForHtml also escapes '<', '>' and '&' so that the
// text can sit inside an HTML <script> element without ending it.
enum class Escaping { Json, ForHtml };

// Appends `text` to `into` as a quoted JSON string, through the project's one
// escaper (quarn_package/json_string.hpp): bytes that are not valid UTF-8
// become U+FFFD, so the result is always valid JSON.
void append_json_string(std::string& into, std::string_view text, Escaping escaping);

class JsonOut {
 public:
  explicit JsonOut(std::ostream& out, Escaping escaping = Escaping::Json);
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  // Appends JSON text that the caller has already made valid.
  JsonOut& raw(std::string_view text);
  // Appends a quoted, escaped string.
  JsonOut& string(std::string_view text);
  // Appends a number in its shortest exact decimal form.
  JsonOut& number(std::uint64_t value);
  // Appends a double in its shortest round-trip form; a non-finite value, which
  // JSON cannot hold, becomes null.
  JsonOut& number(double value);
  // Appends "name": with the name escaped.
  JsonOut& key(std::string_view name);
  // Appends nanoseconds as microseconds with exactly three decimals.
  JsonOut& micros(std::uint64_t nanoseconds);
  // Writes out the buffer. Throws std::ios_base::failure when the stream fails.
  void flush();

 private:
  void flush_if_full();

  std::ostream& out_;
  std::string buffer_;
  Escaping escaping_;
};

}  // namespace quarn_pictures::detail
