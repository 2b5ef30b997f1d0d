/*
 * Checks the JSON writing layer: string escaping on its own, then the buffered writer for numbers
 * and times. Escaped strings are compared with exact text or parsed by an independent reader,
 * which shows that they are valid. The writer collects its output, so a test must flush before it
 * looks at the stream.
 */
#include "json_out.hpp"

#include <catch2/catch.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using quarn_pictures::detail::append_json_string;
using quarn_pictures::detail::Escaping;
using quarn_pictures::detail::JsonOut;

std::string escaped(std::string_view text, Escaping escaping = Escaping::Json) {
  std::string out;
  append_json_string(out, text, escaping);
  return out;
}

TEST_CASE("strings are escaped into valid JSON that reads back as the same text") {
  struct Case {
    std::string text;
    std::string json;
  };
  // The text with an embedded NUL is built with an explicit length of 9, because construction from
  // a plain literal would stop at the NUL.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\ttab\rret", R"("line\nfeed\ttab\rret")"},
      {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
      {"del\x7f", "\"del\x7f\""},  // DEL is not a control character in JSON
      {"</script>", R"("</script>")"},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    CAPTURE(c.text);
    CHECK(escaped(c.text) == c.json);
    CHECK(nlohmann::json::parse(escaped(c.text)).get<std::string>() == c.text);
  }
}

TEST_CASE("bytes that are not UTF-8 become U+FFFD so the output stays valid") {
  // In order: a byte UTF-8 never uses, an overlong form, a surrogate, a value above U+10FFFF, a
  // cut-off sequence and a stray continuation byte.
  const std::string bad[] = {"\xFF",     "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "\xE2\x82", "ok\x80ok"};
  for (const std::string& text : bad) {
    CAPTURE(text);
    const std::string json = escaped(text);
    CHECK(json.find("\\ufffd") != std::string::npos);
    CHECK_NOTHROW(nlohmann::json::parse(json));
  }
  CHECK(escaped("ok\x80ok") == R"("ok\ufffdok")");
}

TEST_CASE("HTML escaping leaves no character that could end a script element") {
  const std::string json = escaped("</script><!-- & -->", Escaping::ForHtml);
  CHECK(json.find('<') == std::string::npos);
  CHECK(json.find('>') == std::string::npos);
  CHECK(json.find('&') == std::string::npos);
  CHECK(nlohmann::json::parse(json).get<std::string>() == "</script><!-- & -->");
}

TEST_CASE("numbers and microseconds are written exactly") {
  std::ostringstream stream;
  JsonOut json(stream);
  json.raw("[").number(std::uint64_t{18446744073709551615u}).raw(",").number(0.1);
  // JSON has no infinity, so null takes its place. The micros calls take nanoseconds, so 1 becomes
  // 0.001.
  json.raw(",").number(1.0 / 0.0).raw(",").micros(0).raw(",").micros(1).raw(",");
  json.micros(1'234'567).raw(",").micros(999).raw("]");
  json.flush();
  CHECK(stream.str() == "[18446744073709551615,0.1,null,0.000,0.001,1234.567,0.999]");
}

TEST_CASE("a failing stream is reported when the buffer is written") {
  std::ostringstream stream;
  stream.setstate(std::ios_base::badbit);
  JsonOut json(stream);
  // Writing into the buffer must not throw, although the stream has already failed; only the flush
  // reports it.
  json.raw("{}");
  CHECK_THROWS_AS(json.flush(), std::ios_base::failure);
}

}  // namespace
