/*
 * Writes text as JSON string literals and replaces malformed UTF-8 on the way. Both append
 * functions scan ahead and copy unchanged stretches in one append, ending a stretch only at a byte
 * that must be replaced. quote_for_message() shortens a long text first and then uses the same
 * escaper.
 */
#include "json_escape.hpp"

#include <array>

#include "utf8.hpp"

namespace quarn_package::detail {
namespace {

// The escape for each byte below 0x20, the quote and the backslash; empty
// for bytes that are copied unchanged.
constexpr std::array<std::string_view, 256> make_escapes() {
  std::array<std::string_view, 256> table{};
  constexpr std::array<std::string_view, 32> controls = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (std::size_t i = 0; i < controls.size(); ++i) table[i] = controls[i];
  table['"'] = "\\\"";
  table['\\'] = "\\\\";
  return table;
}

constexpr std::array<std::string_view, 256> kEscapes = make_escapes();
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace
}  // namespace quarn_package::detail

namespace quarn_package {

void append_json_string(std::string& out, std::string_view text, JsonEscaping escaping) {
  const bool for_html = escaping == JsonEscaping::ForHtml;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  out.push_back('"');
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = bytes[i];
    std::string_view escape = detail::kEscapes[byte];
    if (byte >= 0x80) {
      // A length of 0 means that no well-formed sequence starts here. Just this one byte is
      // replaced and the scan resumes at the next, so two stray bytes give two replacements.
      const std::size_t length = detail::utf8_sequence_length(bytes + i, text.size() - i);
      if (length != 0) {
        i += length;
        continue;
      }
      escape = "\\ufffd";
    } else if (for_html && (byte == '<' || byte == '>' || byte == '&')) {
      // A JSON parser decodes these forms to the same characters, yet a text such as </script>
      // cannot end a surrounding script element.
      escape = byte == '<' ? "\\u003c" : byte == '>' ? "\\u003e" : "\\u0026";
    }
    if (escape.empty()) {
      ++i;
      continue;
    }
    // Copy the unchanged run in one go; most texts have no escape at all.
    out.append(text.data() + run_start, i - run_start);
    out.append(escape);
    run_start = ++i;
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

void append_valid_utf8(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = detail::utf8_sequence_length(bytes + i, text.size() - i);
    if (length != 0) {
      i += length;
      continue;
    }
    out.append(text.data() + run_start, i - run_start);
    out.append(detail::kReplacement);
    run_start = ++i;
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

}  // namespace quarn_package

namespace quarn_package::detail {

std::string quote_for_message(std::string_view text, std::size_t limit) {
  std::string quoted;
  if (text.size() <= limit) {
    append_json_string(quoted, text);
    return quoted;
  }
  // text[cut] is the first byte left out; if it is a continuation byte, the cut would split a
  // character. With a limit of 40 and a three-byte character at bytes 39 to 41, the cut moves back
  // to 39.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  append_json_string(quoted, text.substr(0, cut));
  // The dots go inside the closing quote, after escaping. The limit counts bytes of the source, so
  // the escaped result can be longer.
  quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

}  // namespace quarn_package::detail
