/*
 * Builds JSON text in a memory buffer and passes it to the stream in blocks. A stack with one flag
 * per open container decides where commas and line breaks go, so begin and end calls must pair up.
 * finish() must come last, because destruction does not write out what is still buffered.
 */
#include "json_writer.hpp"

#include <charconv>
#include <ostream>

#include "json_escape.hpp"

namespace quarn_package::detail {

JsonWriter::JsonWriter(std::ostream& out, std::size_t line_depth)
    : out_(out), line_depth_(line_depth) {
  buffer_.reserve(kBufferSize + 256);
}

void JsonWriter::before_value() {
  // key() has already placed the comma, so a member's value adds neither comma nor line break.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_elements_.empty()) return;
  if (has_elements_.back()) buffer_.push_back(',');
  has_elements_.back() = true;
  // With a line depth of 1, `[[1,2]]` breaks before the inner array but not before its numbers.
  if (has_elements_.size() <= line_depth_) buffer_.push_back('\n');
}

void JsonWriter::begin_object() {
  before_value();
  buffer_.push_back('{');
  has_elements_.push_back(false);
}

void JsonWriter::end_object() {
  buffer_.push_back('}');
  has_elements_.pop_back();
  flush_if_full();
}

void JsonWriter::begin_array() {
  before_value();
  buffer_.push_back('[');
  has_elements_.push_back(false);
}

void JsonWriter::end_array() {
  // Read before the pop, which discards the flag.
  const bool has_elements = has_elements_.back();
  has_elements_.pop_back();
  // A line-per-element array closes on a line of its own, unless empty.
  if (has_elements_.size() < line_depth_ && has_elements) buffer_.push_back('\n');
  buffer_.push_back(']');
  flush_if_full();
}

void JsonWriter::key(std::string_view name) {
  // Members never start a line; only array elements do.
  if (has_elements_.back()) buffer_.push_back(',');
  has_elements_.back() = true;
  append_json_string(buffer_, name);
  buffer_.push_back(':');
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(buffer_, text);
  flush_if_full();
}

void JsonWriter::value(std::uint64_t number) {
  before_value();
  // The largest 64-bit number has 20 digits, so the conversion cannot run out of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  buffer_.append(digits, result.ptr);
}

void JsonWriter::finish() {
  buffer_.push_back('\n');
  flush();
  out_.flush();
  if (!out_) throw std::ios_base::failure("cannot write the profile: the stream failed");
}

void JsonWriter::flush_if_full() {
  if (buffer_.size() >= kBufferSize) flush();
}

void JsonWriter::flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
  if (!out_) throw std::ios_base::failure("cannot write the profile: the stream failed");
}

}  // namespace quarn_package::detail
