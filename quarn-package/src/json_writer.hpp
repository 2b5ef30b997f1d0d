// A small streaming JSON writer: it places commas, escapes strings and
// writes the output through a buffer in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_package::detail {

class JsonWriter {
 public:
  // Writes to `out`. Containers nest to any depth. Elements of arrays nested no deeper than
  // `line_depth` (the top-level value is depth 1) each start on a line of their own; everything
  // deeper stays on one line.
  JsonWriter(std::ostream& out, std::size_t line_depth);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;
  ~JsonWriter() = default;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes a member name; the member's value must follow.
  void key(std::string_view name);
  void value(std::string_view text);
  void value(std::uint64_t number);

  // Ends the document with a newline and writes out the buffer. Throws
  // std::ios_base::failure when the stream fails.
  void finish();

 private:
  // Writes what must come before a value: a comma after an earlier element,
  // and the line break of a line-per-element array.
  void before_value();
  void flush_if_full();
  void flush();

  static constexpr std::size_t kBufferSize = std::size_t{1} << 16;

  std::ostream& out_;
  std::string buffer_;
  std::size_t line_depth_;
  bool after_key_ = false;
  // One entry per open container, innermost last: whether an element was
  // written into it. It grows with the nesting, which has no fixed limit.
  std::vector<bool> has_elements_;
};

}  // namespace quarn_package::detail
