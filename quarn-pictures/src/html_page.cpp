/*
 * Writes a page front to back into one stream: fixed markup fragments alternate with the parts the
 * layout supplies, and each fragment closes the element left open before it. The figures come from
 * a callback that writes JSON straight into the open data element.
 */
#include "html_page.hpp"

#include "page_assets.hpp"

namespace quarn_pictures::detail {

namespace {

// The page is offline by construction: its security policy refuses every
// fetch, so a mistake cannot reach the network either.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

constexpr std::string_view kStyle = R"(</title>
<style>
)";

constexpr std::string_view kBody = R"(</style>
</head>
<body>
)";

constexpr std::string_view kDataOpen = R"(<script type="application/json" id=")";

constexpr std::string_view kScript = R"(</script>
<script>
)";

constexpr std::string_view kTail = R"(</script>
</body>
</html>
)";

}  // namespace

void write_html_page(std::ostream& out, const PageLayout& layout,
                     const std::function<void(quarn_package::JsonWriter&)>& write_data) {
  out << kHead << layout.title << kStyle;
  for (const std::string_view style : layout.styles) out << style;
  out << kBody << layout.body << kDataOpen << layout.data_id << "\">";
  quarn_package::JsonWriter json(out, quarn_package::JsonLayout::Compact,
                                 quarn_package::JsonEscaping::ForHtml);
  write_data(json);
  // Whatever the writer still holds must reach the stream before the next direct write, or it
  // would land after the closing script tag.
  json.flush();
  out << kScript << common_js() << layout.script << kTail;
  // Flushing first lets a failure of buffered output show in the check below.
  out.flush();
  if (!out) throw std::ios_base::failure("cannot write the output: the stream failed");
}

}  // namespace quarn_pictures::detail
