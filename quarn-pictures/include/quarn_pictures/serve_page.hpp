// The page of `quarn-profile serve`: the reports' shared style and script
// with the page's own, all inline, which asks the server for every answer.
#pragma once

#include <string>
#include <string_view>

namespace quarn_pictures {

// Returns the page. Its script and style elements carry `nonce`, which the
// server's Content-Security-Policy names as the only one allowed to run.
// The nonce must be letters and digits only.
std::string serve_page(std::string_view nonce);

}  // namespace quarn_pictures
