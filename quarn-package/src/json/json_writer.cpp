/*
 * Builds JSON text in a buffer and passes it to a stream. A value goes through before_value() and
 * a key through before_item(), which write the commas and whitespace from the state of the
 * innermost level, so callers give just content and structure. Misplaced keys, values without a
 * key and unmatched ends throw std::logic_error. The text is complete on the stream once finish()
 * has returned.
 */
#include "quarn_package/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <ios>
#include <ostream>
#include <stdexcept>

namespace quarn_package {

// JSON has no notation for infinities or NaN, so they become null. Otherwise 0.0001 has exponent
// -4 and is written as 0.0001, while 0.00001 stays 1e-05.
void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits in exponent form tell the decimal exponent; within
  // [-4, 16) the same shortest digits are written in fixed form instead.
  char text[64];
  std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const char* exponent = result.ptr;
  while (exponent[-1] != 'e') --exponent;
  // std::from_chars does not accept a plus sign, so it is stepped over; a minus sign is left for
  // it to read.
  if (*exponent == '+') ++exponent;
  int power = 0;
  std::from_chars(exponent, result.ptr, power);
  if (power >= -4 && power < 16) {
    result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  }
  out.append(text, result.ptr);
}

namespace {

// Whether a byte stands for itself inside a JSON string in every escaping:
// printable ASCII other than the quote, the backslash and the characters
// escaped for HTML.
bool is_plain(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

JsonWriter::JsonWriter(std::ostream& out, JsonLayout layout, JsonEscaping escaping)
    : out_(&out), top_layout_(layout), escaping_(escaping) {
  buffer_.reserve(kBufferSize + 256);
}

// Needs an open container. A requested line break replaces the layout's own whitespace for one
// item and is then used up.
void JsonWriter::before_item() {
  Level& level = levels_[depth_ - 1];
  if (level.has_items) buffer_.push_back(',');
  if (line_break_) {
    line_break_ = false;
    buffer_.push_back('\n');
  } else if (level.layout == JsonLayout::Indented) {
    buffer_.push_back('\n');
    buffer_.append(2 * depth_, ' ');
  } else if (level.layout == JsonLayout::Spaced && level.has_items) {
    buffer_.push_back(' ');
  }
  level.has_items = true;
}

void JsonWriter::before_value() {
  // The key has already written the separator for its member, so the value follows directly. A
  // line break requested in between stays pending for the next item or close.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (levels_[depth_ - 1].is_object) throw std::logic_error("JsonWriter: a member without a key");
  before_item();
}

JsonWriter& JsonWriter::open(bool is_object, JsonLayout layout) {
  // Checked before anything is written, so a refused container leaves no stray comma in the
  // buffer.
  if (depth_ == kMaxDepth) throw std::logic_error("JsonWriter: containers nested too deep");
  before_value();
  buffer_.push_back(is_object ? '{' : '[');
  levels_[depth_++] = Level{.layout = layout, .is_object = is_object, .has_items = false};
  return *this;
}

JsonWriter& JsonWriter::close(bool is_object) {
  // A pending key also refuses the end, since its member would have no value.
  if (depth_ == 0 || levels_[depth_ - 1].is_object != is_object || after_key_) {
    throw std::logic_error(is_object ? "JsonWriter: no object to end"
                                     : "JsonWriter: no array to end");
  }
  // depth_ now counts the enclosing levels, which aligns the closing bracket with the line that
  // opened the container. An empty container stays on one line, as "{}" or "[]".
  const Level& level = levels_[--depth_];
  if (line_break_) {
    line_break_ = false;
    buffer_.push_back('\n');
  } else if (level.layout == JsonLayout::Indented && level.has_items) {
    buffer_.push_back('\n');
    buffer_.append(2 * depth_, ' ');
  }
  buffer_.push_back(is_object ? '}' : ']');
  flush_if_full();
  return *this;
}

JsonWriter& JsonWriter::begin_object() {
  return open(true, inherited_layout());
}

JsonWriter& JsonWriter::begin_object(JsonLayout layout) {
  return open(true, layout);
}

JsonWriter& JsonWriter::end_object() {
  return close(true);
}

JsonWriter& JsonWriter::begin_array() {
  return open(false, inherited_layout());
}

JsonWriter& JsonWriter::begin_array(JsonLayout layout) {
  return open(false, layout);
}

JsonWriter& JsonWriter::end_array() {
  return close(false);
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (depth_ == 0 || !levels_[depth_ - 1].is_object || after_key_) {
    throw std::logic_error("JsonWriter: a key outside an object");
  }
  before_item();
  // Member names are nearly always short plain words, written in one piece;
  // the escaper takes any other.
  char quoted[kShortKey + 4];
  // A size of 0 after the loop means that the escaper must write the name. An empty name still
  // counts as short, because its opening quote makes the size 1.
  std::size_t size = 0;
  if (name.size() <= kShortKey) {
    quoted[size++] = '"';
    for (const char c : name) {
      if (!is_plain(static_cast<unsigned char>(c))) {
        size = 0;
        break;
      }
      quoted[size++] = c;
    }
  }
  if (size != 0) {
    quoted[size++] = '"';
    quoted[size++] = ':';
    buffer_.append(quoted, size);
  } else {
    append_json_string(buffer_, name, escaping_);
    buffer_.push_back(':');
  }
  if (levels_[depth_ - 1].layout != JsonLayout::Compact) buffer_.push_back(' ');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(buffer_, text, escaping_);
  flush_if_full();
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  before_value();
  char digits[24];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
  buffer_.append(digits, result.ptr);
  flush_if_full();
  return *this;
}

JsonWriter& JsonWriter::real(double value) {
  before_value();
  append_json_double(buffer_, value);
  flush_if_full();
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  buffer_ += value ? "true" : "false";
  flush_if_full();
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  buffer_ += "null";
  flush_if_full();
  return *this;
}

// The digits are copied unchecked, so the caller must pass a complete JSON number.
JsonWriter& JsonWriter::number_text(std::string_view digits) {
  before_value();
  buffer_.append(digits);
  flush_if_full();
  return *this;
}

JsonWriter& JsonWriter::line_break() {
  line_break_ = true;
  return *this;
}

void JsonWriter::flush() {
  out_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  // Cleared before the stream is checked, so a later flush does not repeat text from a failed one.
  buffer_.clear();
  if (!*out_) throw std::ios_base::failure("cannot write the output: the stream failed");
}

void JsonWriter::redirect(std::ostream& out) {
  // Text buffered so far belongs to the old stream. If writing it fails, the exception leaves the
  // old stream in place.
  flush();
  out_ = &out;
}

void JsonWriter::finish() {
  if (depth_ != 0) throw std::logic_error("JsonWriter: the document ends inside a container");
  // A pending break is dropped so that the document ends with a single newline.
  line_break_ = false;
  buffer_.push_back('\n');
  flush();
  out_->flush();
  // Flushing the stream can fail even after the write succeeded, so its state is checked again.
  if (!*out_) throw std::ios_base::failure("cannot write the output: the stream failed");
}

}  // namespace quarn_package
