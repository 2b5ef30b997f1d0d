/*
 * Drives JsonWriter through string streams and compares the exact text it leaves there, or expects
 * an exception where a token does not fit. Tests that compare a whole document call finish()
 * first, because the writer holds output in a buffer and finish() passes on the rest with a
 * closing newline. One shared helper makes the same calls under each layout, so those results can
 * differ in separators alone. Numbers are tested apart from the writer, through
 * append_json_double, against fixed texts and against fmt.
 */
#include "quarn_package/json_writer.hpp"

#include <fmt/format.h>

#include <catch2/catch.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using quarn_package::JsonLayout;
using quarn_package::JsonWriter;

// One document with every kind of value, empty containers, and a member
// whose container is laid out differently from the one around it.
void write_sample_document(JsonWriter& json) {
  json.begin_object();
  json.key("name").string("a\"b");
  // This is 2^64 - 1, the largest value the type holds. Passing it through a double would round
  // it, so the exact digits show that integers take their own path.
  json.key("count").number(std::uint64_t{18446744073709551615u});
  json.key("share").real(0.25);
  json.key("flags").begin_array().boolean(true).boolean(false).null().end_array();
  json.key("empty").begin_object().end_object();
  json.key("none").begin_array().end_array();
  // The layout given here holds inside the array and reaches the objects in it, which name no
  // layout of their own: they come out as {"k": 1} even in a compact document. The key "pairs"
  // before it and the brace after it still follow the outer layout.
  json.key("pairs").begin_array(JsonLayout::Spaced);
  json.begin_object().key("k").number(std::uint64_t{1}).end_object();
  json.begin_object().key("k").number(std::uint64_t{2}).end_object();
  json.end_array();
  json.end_object();
}

TEST_CASE("each layout places its separators, and a container can take another") {
  struct Case {
    JsonLayout layout;
    std::string expected;
  };
  const Case cases[] = {
      {JsonLayout::Compact,
       R"({"name":"a\"b","count":18446744073709551615,"share":0.25,"flags":[true,false,null],)"
       R"("empty":{},"none":[],"pairs":[{"k": 1}, {"k": 2}]})"},
      {JsonLayout::Spaced,
       R"({"name": "a\"b", "count": 18446744073709551615, "share": 0.25, )"
       R"("flags": [true, false, null], "empty": {}, "none": [], "pairs": [{"k": 1}, {"k": 2}]})"},
      {JsonLayout::Indented,
       "{\n"
       "  \"name\": \"a\\\"b\",\n"
       "  \"count\": 18446744073709551615,\n"
       "  \"share\": 0.25,\n"
       "  \"flags\": [\n"
       "    true,\n"
       "    false,\n"
       "    null\n"
       "  ],\n"
       "  \"empty\": {},\n"
       "  \"none\": [],\n"
       "  \"pairs\": [{\"k\": 1}, {\"k\": 2}]\n"
       "}"},
  };
  for (const Case& c : cases) {
    CAPTURE(static_cast<int>(c.layout));
    std::ostringstream out;
    JsonWriter json(out, c.layout);
    write_sample_document(json);
    json.finish();
    CHECK(out.str() == c.expected + "\n");
  }
}

TEST_CASE("a line break starts the next member, element or closing bracket on a new line") {
  std::ostringstream out;
  JsonWriter json(out);
  // The break is asked for before the key, yet the text has the comma first and the newline after
  // it. The separator belongs to the end of the old line, so the writer has to place the break
  // between the comma and the next token.
  json.begin_object().key("a").number(std::uint64_t{1});
  json.line_break().key("rows").begin_array();
  json.line_break().number(std::uint64_t{1}).line_break().number(std::uint64_t{2});
  json.line_break().end_array();
  // No break is asked for before this end_array, so its bracket stays on the line of "x", unlike
  // the one above.
  json.key("tail").begin_array().line_break().string("x").end_array();
  json.end_object().finish();
  CHECK(out.str() == "{\"a\":1,\n\"rows\":[\n1,\n2\n],\"tail\":[\n\"x\"]}\n");
}

TEST_CASE("doubles are written as {fmt} writes them, the shortest text that reads back") {
  struct Case {
    double value;
    const char* text;
  };
  // The pairs around the limits fix where the notation changes: 1e-4 is spelt out but 1e-5 is not,
  // and 1e15 is spelt out but 1e16 is not. Infinity and NaN have no JSON number, so they become
  // null.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {0.1, "0.1"},
      {2.5e-3, "0.0025"},
      {1e-4, "0.0001"},
      {7e-4, "0.0007"},
      {1e-5, "1e-05"},
      {-1.5e-5, "-1.5e-05"},
      {100000.0, "100000"},
      {123456789012.5, "123456789012.5"},
      {1e15, "1000000000000000"},
      {1e16, "1e+16"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    std::string text;
    quarn_package::append_json_double(text, c.value);
    CHECK(text == c.text);
  }
  // Every magnitude, against the formatter the command's answers used.
  std::mt19937_64 random(15);
  // The fixed seed gives the same values on each run, so a failure can be repeated. Random bit
  // patterns, rather than random numbers in a range, spread the values over the exponents, from
  // tiny to huge.
  for (int i = 0; i < 200'000; ++i) {
    std::uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaNs are left out because the two sides differ there by design: the writer
    // gives null and fmt gives a word.
    if (!std::isfinite(value)) continue;
    std::string text;
    quarn_package::append_json_double(text, value);
    REQUIRE(text == fmt::format("{}", value));
  }
}

TEST_CASE("containers nest up to the writer's depth and no deeper") {
  std::ostringstream out;
  JsonWriter json(out);
  // The depth is filled exactly, then one more container is refused. The refusal must leave
  // neither a brace in the output nor a level on the stack, or the closing loop and the final
  // comparison would fail.
  for (std::size_t level = 0; level < JsonWriter::kMaxDepth; ++level) json.begin_array();
  CHECK_THROWS_AS(json.begin_object(), std::logic_error);
  for (std::size_t level = 0; level < JsonWriter::kMaxDepth; ++level) json.end_array();
  json.finish();
  CHECK(out.str() ==
        std::string(JsonWriter::kMaxDepth, '[') + std::string(JsonWriter::kMaxDepth, ']') + "\n");
}

TEST_CASE("a misplaced token is refused") {
  std::ostringstream out;
  JsonWriter json(out);
  CHECK_THROWS_AS(json.end_object(), std::logic_error);
  // The refusals build on one another with the same writer, so a refused call must leave its state
  // as it was. Here an array is open: it takes no key, it cannot be closed as an object, and the
  // document cannot finish.
  json.begin_array();
  CHECK_THROWS_AS(json.key("k"), std::logic_error);
  CHECK_THROWS_AS(json.end_object(), std::logic_error);
  CHECK_THROWS_AS(json.finish(), std::logic_error);
  json.begin_object();
  CHECK_THROWS_AS(json.number(std::uint64_t{1}), std::logic_error);
  // A key now waits for its value, so the object cannot close yet.
  json.key("k");
  CHECK_THROWS_AS(json.end_object(), std::logic_error);
}

TEST_CASE("output goes through a bounded buffer, to the stream the writer is sent to") {
  std::ostringstream first;
  std::ostringstream second;
  JsonWriter json(first);
  json.begin_array();
  // These numbers take 488,890 digits, and with the bracket and 99,999 commas 588,890 bytes. The
  // check below therefore allows fewer than 188,890 of them to be still waiting in the buffer.
  for (std::uint64_t i = 0; i < 100'000; ++i) json.number(i);
  // Long before the document ends, most of it is in the stream.
  CHECK(first.str().size() > 400'000);
  // What was buffered before this call must not reach the second stream. The writer's place in the
  // document carries over, which is why the new stream begins with the comma due before 7.
  json.redirect(second);
  json.number(std::uint64_t{7}).end_array().finish();
  CHECK(second.str() == ",7]\n");

  std::ostringstream failing;
  // The stream is already bad when the writer gets it. The small document fits in the buffer
  // without complaint, and the failure comes out in finish(), so a caller that skips finish() may
  // miss it.
  failing.setstate(std::ios_base::badbit);
  JsonWriter broken(failing);
  broken.begin_array().end_array();
  CHECK_THROWS_AS(broken.finish(), std::ios_base::failure);
}

TEST_CASE("strings and keys go through the escaper in the writer's mode") {
  std::ostringstream out;
  JsonWriter json(out, JsonLayout::Compact, quarn_package::JsonEscaping::ForHtml);
  json.begin_object().key("</a>").string("x\xff<&>").end_object().finish();
  CHECK(out.str() == "{\"\\u003c/a\\u003e\":\"x\\ufffd\\u003c\\u0026\\u003e\"}\n");
}

}  // namespace
