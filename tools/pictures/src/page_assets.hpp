// The report page's stylesheet and script, baked in from src/page/ at build time.
#pragma once

#include <string_view>

namespace quarn_pictures::detail {

// Returns the page's stylesheet.
std::string_view report_css();

// Returns the page's script, which reads the embedded data and draws everything.
std::string_view report_js();

}  // namespace quarn_pictures::detail
