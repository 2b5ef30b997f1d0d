/*
 * Gathers JSON text in one string buffer and hands it to the stream in blocks. The append methods
 * test the buffer's size after adding their text and write it out once it reaches the threshold;
 * what remains waits for flush(), which the caller must call at the end because the class has no
 * destructor that does it. Commas and brackets come from the caller through raw().
 */
#include "json_out.hpp"

#include <charconv>
#include <cmath>
#include <ios>
#include <ostream>

#include "quarn_package/json_string.hpp"

namespace quarn_pictures::detail {

namespace {

constexpr std::size_t kFlushAt = std::size_t{1} << 16;

}  // namespace

void append_json_string(std::string& into, std::string_view text, Escaping escaping) {
  quarn_package::append_json_string(into, text,
                                    escaping == Escaping::ForHtml
                                        ? quarn_package::JsonEscaping::ForHtml
                                        : quarn_package::JsonEscaping::Plain);
}

JsonOut::JsonOut(std::ostream& out, Escaping escaping) : out_(out), escaping_(escaping) {
  // The extra 4096 bytes give a token that crosses the threshold room to land before the flush; a
  // longer one makes the string grow.
  buffer_.reserve(kFlushAt + 4096);
}

JsonOut& JsonOut::raw(std::string_view text) {
  buffer_.append(text);
  flush_if_full();
  return *this;
}

JsonOut& JsonOut::string(std::string_view text) {
  append_json_string(buffer_, text, escaping_);
  flush_if_full();
  return *this;
}

JsonOut& JsonOut::number(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code needs no test.
  char digits[24];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  buffer_.append(digits, result.ptr);
  flush_if_full();
  return *this;
}

JsonOut& JsonOut::number(double value) {
  if (!std::isfinite(value)) return raw("null");
  char digits[32];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  buffer_.append(digits, result.ptr);
  flush_if_full();
  return *this;
}

JsonOut& JsonOut::key(std::string_view name) {
  string(name);
  buffer_ += ':';
  return *this;
}

JsonOut& JsonOut::micros(std::uint64_t nanoseconds) {
  number(nanoseconds / 1000);
  const auto fraction = static_cast<unsigned>(nanoseconds % 1000);
  // The padding zeros matter: 1234567 gives "1234" and then ".567", while 5 gives "0" and ".005".
  const char text[4] = {'.', static_cast<char>('0' + fraction / 100),
                        static_cast<char>('0' + fraction / 10 % 10),
                        static_cast<char>('0' + fraction % 10)};
  buffer_.append(text, 4);
  flush_if_full();
  return *this;
}

void JsonOut::flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  // Cleared before the stream is tested, so after a throw the failed block is gone and a second
  // flush does not repeat it.
  buffer_.clear();
  if (!out_) throw std::ios_base::failure("could not write the output");
}

void JsonOut::flush_if_full() {
  if (buffer_.size() >= kFlushAt) flush();
}

}  // namespace quarn_pictures::detail
