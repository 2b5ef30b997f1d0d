// The pages' stylesheets and scripts, baked in from src/page/ at build time.
#pragma once

#include <string_view>

namespace quarn_pictures::detail {

// Returns the script that both pages share, which runs ahead of each page's own.
std::string_view common_js();

// Returns the page's stylesheet.
std::string_view report_css();

// Returns the page's script, which reads the embedded data and draws everything.
std::string_view report_js();

// Returns the comparison page's own style, which follows the report's.
std::string_view comparison_css();

// Returns the comparison page's script.
std::string_view comparison_js();

// Returns the style of the page of `quarn-profile serve`, which follows the report's.
std::string_view serve_css();

// Returns the script of the page of `quarn-profile serve`.
std::string_view serve_js();

}  // namespace quarn_pictures::detail
