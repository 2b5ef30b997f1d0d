// The forms an answer is written in, and how --format names them.
#pragma once

#include <array>
#include <string_view>

namespace quarn_answers {

enum class Format { Table, Json, Csv };

struct FormatName {
  Format value;
  std::string_view option;  // --format
};

inline constexpr std::array<FormatName, 3> format_names = {{
    {Format::Table, "table"},
    {Format::Json, "json"},
    {Format::Csv, "csv"},
}};

}  // namespace quarn_answers
