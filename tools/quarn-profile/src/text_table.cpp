/*
 * Lays out text columns in two passes: render_columns first measures the titles, units and cells,
 * then writes line after line with the widths it found. render_line takes the cell to show from a
 * callback, so titles, units and data rows share one layout. printable stands apart: it prepares a
 * text for a cell, and render_columns does not call it.
 */
#include "text_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "quarn_package/json_string.hpp"

namespace quarn_cli {
namespace {

std::size_t display_width(std::string_view text) {
  // Continuation bytes of UTF-8 (10xxxxxx) add no column.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char letter) {
    // A two-byte letter such as 0xc3 0xa9 counts once: 0xa9 & 0xc0 is 0x80, so the second byte is
    // skipped.
    return (static_cast<unsigned char>(letter) & 0xc0U) != 0x80U;
  }));
}

void pad_cell(std::string& line, std::string_view cell, std::size_t width, bool numeric,
              bool last) {
  // The width must be at least the cell's own, or this unsigned subtraction wraps to a huge
  // padding; render_columns ensures it by taking the maximum.
  const std::size_t padding = width - display_width(cell);
  if (numeric) line.append(padding, ' ');
  line.append(cell);
  if (!numeric && !last) line.append(padding, ' ');
}

void render_line(std::string& out, const std::vector<TextColumn>& columns,
                 const std::vector<std::size_t>& widths, auto cell_of) {
  std::string line;
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (index > 0) line.append("  ");
    pad_cell(line, cell_of(columns[index]), widths[index], columns[index].numeric,
             index + 1 == columns.size());
  }
  // Empty cells at the end leave spaces behind. On a line of spaces alone find_last_not_of gives
  // npos, npos + 1 is 0, and the whole line is cleared.
  line.erase(line.find_last_not_of(' ') + 1);
  out.append(line);
  out.push_back('\n');
}

}  // namespace

void render_columns(std::string& out, const std::vector<TextColumn>& columns) {
  std::vector<std::size_t> widths;
  std::size_t rows = 0;
  bool any_unit = false;
  for (const TextColumn& column : columns) {
    std::size_t width = std::max(display_width(column.title), display_width(column.unit));
    for (const std::string& cell : column.cells) width = std::max(width, display_width(cell));
    widths.push_back(width);
    rows = std::max(rows, column.cells.size());
    any_unit = any_unit || !column.unit.empty();
  }
  render_line(out, columns, widths,
              [](const TextColumn& column) -> std::string_view { return column.title; });
  if (any_unit) {
    render_line(out, columns, widths,
                [](const TextColumn& column) -> std::string_view { return column.unit; });
  }
  for (std::size_t row = 0; row < rows; ++row) {
    render_line(out, columns, widths, [row](const TextColumn& column) -> std::string_view {
      // Columns may differ in length; a shorter one is filled up with empty cells.
      return row < column.cells.size() ? std::string_view(column.cells[row]) : std::string_view();
    });
  }
}

std::string printable(std::string_view text) {
  if (text.empty()) return "(empty)";
  std::string result;
  result.reserve(text.size());
  for (const char letter : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // below 0x20.
    const auto byte = static_cast<unsigned char>(letter);
    if (letter == '\n') {
      result.append("\\n");
    } else if (letter == '\t') {
      result.append("\\t");
    } else if (byte < 0x20 || byte == 0x7f) {
      result.append(fmt::format("\\x{:02x}", byte));
    } else {
      result.push_back(letter);
    }
  }
  // Bytes that are not UTF-8 become U+FFFD, as in every output.
  std::string valid;
  quarn_package::append_valid_utf8(valid, result);
  return valid;
}

}  // namespace quarn_cli
