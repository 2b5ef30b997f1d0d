// One sample as the parser has just read it: its numbers, and its texts as
// views into the read window or the parser's decoding buffers, valid until
// the parser reads its next piece. A batch takes it from there into records
// or columns, so that the parser is written once for both.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "quarn_package/profile.hpp"

namespace quarn_package::detail {

// A metadata entry read: its name and its value.
using EntryText = std::pair<std::string_view, std::string_view>;

struct SampleText {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string_view operation;
  std::string_view kernel;
  std::span<const EntryText> metadata;
};

}  // namespace quarn_package::detail
