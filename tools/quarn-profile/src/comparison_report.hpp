// `quarn-profile report BASE --compare NEW`: the comparison as an HTML page.
#pragma once

#include <string>

#include "query_options.hpp"

namespace quarn_cli {

// Answers the query of `arguments` on both profiles and writes the comparison
// page to `arguments.output`. Throws as `diff` does.
void run_comparison_report(const QueryArguments& arguments, const std::string& base,
                           const std::string& fresh);

}  // namespace quarn_cli
