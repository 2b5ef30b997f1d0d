// Aligned text columns for the table output: numbers right-aligned, texts
// left-aligned, a title line and a unit line above the cells.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn_cli {

struct TextColumn {
  std::string title;
  std::string unit;     // "cycles", "ms", ...; empty for plain counts and texts
  bool numeric = true;  // numbers align right, texts left
  std::vector<std::string> cells;
};

// Appends the columns to `out`, two spaces apart, with no trailing spaces.
// Widths count UTF-8 code points, so that names in any script stay aligned.
void render_columns(std::string& out, const std::vector<TextColumn>& columns);

// Makes a profile text safe for one table cell: control characters become
// escapes such as \n or \x1b, so a name cannot break the layout; the empty
// text reads "(empty)".
std::string printable(std::string_view text);

}  // namespace quarn_cli
