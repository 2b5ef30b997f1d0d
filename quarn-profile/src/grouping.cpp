#include "grouping.hpp"

#include <charconv>

namespace quarn_profile::detail {

namespace {

void append_decimal(std::string& text, std::uint32_t number) {
  char digits[10];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
  text.append(digits, result.ptr);
}

std::string decimal(std::uint32_t number) {
  std::string text;
  append_decimal(text, number);
  return text;
}

}  // namespace

std::string_view group_name(GroupBy group_by, std::uint32_t tile,
                            const quarn_package::CycleSample& sample, std::string& buffer) {
  const quarn_package::ProfileStep& step = sample.step;
  switch (group_by) {
    case GroupBy::Kind:
      return kind_name(sample);
    case GroupBy::Operation:
      return step.operation;
    case GroupBy::Phase:
      buffer.assign("phase ");
      append_decimal(buffer, step.phase);
      buffer.push_back('/');
      append_decimal(buffer, step.epoch);
      return buffer;
    case GroupBy::Tile:
      buffer.assign("tile ");
      append_decimal(buffer, tile);
      return buffer;
    case GroupBy::Kernel:
      break;
  }
  // Kernel, and any value outside the enumeration, which reads as the default.
  return step.kernel.empty() ? std::string_view("(no kernel)") : std::string_view(step.kernel);
}

std::map<std::string, std::string> group_dimensions(GroupBy group_by, std::uint32_t tile,
                                                    const quarn_package::CycleSample& sample) {
  std::map<std::string, std::string> dimensions;
  if (group_by == GroupBy::Phase) {
    dimensions.emplace("phase", decimal(sample.step.phase));
    dimensions.emplace("epoch", decimal(sample.step.epoch));
  } else if (group_by == GroupBy::Tile) {
    dimensions.emplace("physicalTile", decimal(tile));
  }
  return dimensions;
}

GroupMap::value_type& GroupTable::find_or_create(std::string_view name, std::uint32_t tile,
                                                 const quarn_package::CycleSample& sample,
                                                 std::uint64_t offset) {
  if (const auto found = groups_.find(name); found != groups_.end()) return *found;
  Accumulator created{.dimensions = group_dimensions(group_by_, tile, sample),
                      .first_offset = offset};
  return *groups_.emplace(std::string(name), std::move(created)).first;
}

}  // namespace quarn_profile::detail

namespace quarn_profile {

GroupKey group_key(GroupBy group_by, std::uint32_t tile, const quarn_package::CycleSample& sample) {
  std::string buffer;
  return GroupKey{.name = std::string(detail::group_name(group_by, tile, sample, buffer)),
                  .dimensions = detail::group_dimensions(group_by, tile, sample)};
}

}  // namespace quarn_profile
