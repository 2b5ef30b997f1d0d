// The skeleton that every HTML page shares: the document head with its
// security policy and inline styles, the page's own markup, its figures as one
// JSON document inside a <script type="application/json"> element, and the
// shared script followed by the page's own. Profile texts reach a page only
// inside that JSON, with '<', '>' and '&' escaped, so no text can end the
// element or add markup.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

#include "quarn_package/json_writer.hpp"

namespace quarn_pictures::detail {

// What one page has of its own.
struct PageLayout {
  std::string_view title;                // the document's title until its script names the profile
  std::vector<std::string_view> styles;  // style sheets, inlined in this order
  std::string_view body;                 // the markup between <body> and the data element
  std::string_view data_id;              // the id of the data element, which the script reads
  std::string_view script;               // the page's own script, run after the shared one
};

// Writes the whole page, the figures written by `write_data` as one JSON value.
// Throws std::ios_base::failure when the stream fails.
void write_html_page(std::ostream& out, const PageLayout& layout,
                     const std::function<void(quarn_package::JsonWriter&)>& write_data);

}  // namespace quarn_pictures::detail
