#include "json_escape.hpp"

#include <catch2/catch.hpp>
#include <string>
#include <string_view>

#include "document_scan.hpp"
#include "utf8.hpp"

namespace {

using quarn_package::detail::append_json_string;
using quarn_package::detail::quote_for_message;

std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST_CASE("every control character is escaped, with the short form where JSON has one") {
  const char* const expected[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int c = 0; c < 32; ++c) {
    INFO("character " << c);
    CHECK(quoted(std::string(1, static_cast<char>(c))) == std::string("\"") + expected[c] + "\"");
  }
}

TEST_CASE("quotes and backslashes are escaped; everything else is copied as is") {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"/", R"("/")"},                     // JSON allows a bare slash
      {"\x7f", "\"\x7f\""},                // DEL is not a control character in JSON
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // non-ASCII UTF-8 stays as it is
      {"\xe6\xbc\xa2\xf0\x9f\x98\x80", "\"\xe6\xbc\xa2\xf0\x9f\x98\x80\""},
      {"end\n", R"("end\n")"},  // an escape at the very end
      {"\ttab", R"("\ttab")"},  // and at the very start
      {std::string_view("a\0b", 3), R"("a\u0000b")"},
  };
  for (const Case& c : cases) {
    INFO("json " << c.json);
    CHECK(quoted(c.text) == c.json);
  }
}

TEST_CASE("bytes that are not UTF-8 become U+FFFD in every output") {
  struct Case {
    std::string_view text;
    std::string_view json;   // append_json_string
    std::string_view plain;  // append_valid_utf8, for CSV and the table
  };
  const Case cases[] = {
      {"ok\x80ok", R"("ok\ufffdok")", "ok\xef\xbf\xbdok"},            // a lone continuation byte
      {"\xc0\xaf", R"("\ufffd\ufffd")", "\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                          // a surrogate
      {"a\xe2\x82", R"("a\ufffd\ufffd")", "a\xef\xbf\xbd\xef\xbf\xbd"},  // cut at the end
      {"\xc3\xa9\xff", "\"\xc3\xa9\\ufffd\"", "\xc3\xa9\xef\xbf\xbd"},   // valid text is kept
  };
  for (const Case& c : cases) {
    INFO("json " << c.json);
    CHECK(quoted(c.text) == c.json);
    std::string plain;
    quarn_package::append_valid_utf8(plain, c.text);
    CHECK(plain == c.plain);
  }
}

TEST_CASE("for HTML, nothing in a string can end a script element") {
  std::string out;
  append_json_string(out, "</script><!-- & -->", quarn_package::JsonEscaping::ForHtml);
  CHECK(out == R"("\u003c/script\u003e\u003c!-- \u0026 --\u003e")");
}

TEST_CASE("escaping appends to what is already there") {
  std::string out = "key:";
  append_json_string(out, "v");
  CHECK(out == R"(key:"v")");
}

TEST_CASE("a quote for a message is cut at a character boundary") {
  CHECK(quote_for_message("short") == R"("short")");
  CHECK(quote_for_message(std::string(50, 'x'), 10) == R"("xxxxxxxxxx...")");
  // The cut would fall inside the two-byte e-acute; it moves before it.
  CHECK(quote_for_message("abcdefghi\xc3\xa9z", 10) == R"("abcdefghi...")");
}

}  // namespace

// The streaming scan of a JSON document and the check of one text read
// UTF-8's rule from one place; they must agree on every lead byte and every
// second byte, with later bytes that continue a sequence.
TEST_CASE("the document scan and the text check agree on every UTF-8 sequence start") {
  std::size_t disagreements = 0;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      for (std::size_t tail = 0; tail <= 2; ++tail) {
        std::string text{'"', static_cast<char>(lead), static_cast<char>(second)};
        if (second == '"' || second == '\\' || second < 0x20) text[2] = 'a';
        text.append(tail, '\x80');
        text.push_back('"');
        const std::string_view inside(text.data() + 1, text.size() - 2);
        const bool valid =
            quarn_package::detail::first_invalid_utf8(inside) == std::string_view::npos;
        quarn_package::detail::DocumentScan scan({});
        scan.feed(text.data(), text.data() + text.size());
        scan.finish();
        if (scan.has_invalid_utf8() == valid) ++disagreements;
      }
    }
  }
  CHECK(disagreements == 0);
  // A few that each rule must refuse or take, whichever reads them.
  CHECK(quarn_package::detail::first_invalid_utf8("\xE0\x9F\x80") == 0);      // overlong
  CHECK(quarn_package::detail::first_invalid_utf8("\xED\xA0\x80") == 0);      // a surrogate
  CHECK(quarn_package::detail::first_invalid_utf8("\xF4\x90\x80\x80") == 0);  // past U+10FFFF
  CHECK(quarn_package::detail::first_invalid_utf8("\xF0\x90\x80\x80") == std::string_view::npos);
}
