// File: quarn_package/json_writer.hpp
//
// The project's one JSON writer: profile files, the command's JSON answers and
// the pictures' trace and page data are all written through it. It places the
// commas, the colons and the line breaks, quotes every text through the one
// escaper (quarn_package/json_string.hpp) and writes numbers in one way. It
// keeps no document: tokens go through a fixed-size buffer to the stream, so
// an array of any length costs no memory.
//
//   quarn_package::JsonWriter json(out, quarn_package::JsonLayout::Indented);
//   json.begin_object().key("tiles").number(std::uint64_t{4});
//   json.key("names").begin_array(quarn_package::JsonLayout::Spaced).string("a").end_array();
//   json.end_object().finish();  // {\n  "tiles": 4,\n  "names": ["a"]\n}\n
//
// Built with quarn_package_files for the project's own libraries; it is not
// installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "quarn_package/json_string.hpp"

namespace quarn_package {

// How a container lays out its members or elements. A container takes the
// layout of the one around it unless it is opened with another.
enum class JsonLayout {
  Compact,   // {"a":1,"b":[1,2]}
  Spaced,    // {"a": 1, "b": [1, 2]}
  Indented,  // every member on a line of its own, two spaces deeper per level
};

// Appends `value` as the shortest text that reads back as the same double:
// fixed notation from 1e-4 up to below 1e16 ("0.0001", "100000", "2.5"),
// exponent notation outside ("1e-05", "1e+16"). A non-finite value, which JSON
// cannot hold, becomes null.
void append_json_double(std::string& out, double value);

class JsonWriter {
 public:
  // The deepest nesting of containers the writer holds.
  static constexpr std::size_t kMaxDepth = 32;

  // Writes to `out`; the top-level container takes `layout` unless it is
  // opened with another. Strings are escaped as `escaping` says.
  explicit JsonWriter(std::ostream& out, JsonLayout layout = JsonLayout::Compact,
                      JsonEscaping escaping = JsonEscaping::Plain);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;
  ~JsonWriter() = default;

  // Open and close containers. Opening one deeper than kMaxDepth, and closing
  // one that is not the innermost open container, throw std::logic_error.
  JsonWriter& begin_object();
  JsonWriter& begin_object(JsonLayout layout);
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& begin_array(JsonLayout layout);
  JsonWriter& end_array();

  // Writes a member name; the member's value must follow. Throws
  // std::logic_error outside an object.
  JsonWriter& key(std::string_view name);

  // Write a value.
  JsonWriter& string(std::string_view text);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& real(double value);  // as append_json_double writes it
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Writes a number the caller has already written as valid JSON text.
  JsonWriter& number_text(std::string_view digits);

  // Starts the next member, element or closing bracket on a new line, with
  // no indentation: a profile puts each sample on a line of its own.
  JsonWriter& line_break();

  // Writes out the buffer. Throws std::ios_base::failure when the stream fails.
  void flush();
  // Writes out the buffer, then sends what follows to `out`. The nesting and
  // the commas carry on, so a document written in pieces to several streams
  // still has one writer placing its separators.
  void redirect(std::ostream& out);
  // Ends the document with a newline and writes out the buffer. Throws
  // std::logic_error when a container is still open, and
  // std::ios_base::failure when the stream fails.
  void finish();

 private:
  struct Level {
    JsonLayout layout = JsonLayout::Compact;
    bool is_object = false;
    bool has_items = false;
  };

  // Writes what comes before a member or an element: the comma after an
  // earlier one and the line break or spaces of the layout.
  void before_item();
  // Writes what comes before a value: nothing after a key, else before_item.
  void before_value();
  JsonWriter& open(bool is_object, JsonLayout layout);
  JsonWriter& close(bool is_object);
  // The layout of a container opened without one: its parent's, or the top level's.
  JsonLayout inherited_layout() const {
    return depth_ == 0 ? top_layout_ : levels_[depth_ - 1].layout;
  }
  void flush_if_full() {
    if (buffer_.size() >= kBufferSize) flush();
  }

  static constexpr std::size_t kBufferSize = std::size_t{1} << 16;
  static constexpr std::size_t kShortKey = 32;

  std::ostream* out_;
  std::string buffer_;
  JsonLayout top_layout_;
  JsonEscaping escaping_;
  bool after_key_ = false;
  bool line_break_ = false;
  std::size_t depth_ = 0;  // open containers; levels_[depth_ - 1] is the innermost
  std::array<Level, kMaxDepth> levels_{};
};

}  // namespace quarn_package
