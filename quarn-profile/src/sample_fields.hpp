// The fields of one sample as the stages read them: a row of a tile's
// columns, whichever way the profile came in (records are turned into
// columns a few tiles at a time before the walk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn_package/profile_columns.hpp"
#include "quarn_package/step_kind.hpp"

namespace quarn_profile::detail {

// A sample that is a row of a tile's columns.
struct ColumnSample {
  const quarn_package::ProfileColumns* columns = nullptr;
  const quarn_package::TileColumns* tile = nullptr;
  std::size_t row = 0;  // within the tile
};

inline bool is_compute(const ColumnSample& sample) {
  return sample.tile->kind[sample.row] ==
         static_cast<std::uint8_t>(quarn_package::ProfileStepKind::Compute);
}
inline std::uint32_t phase_of(const ColumnSample& sample) {
  return sample.tile->phase[sample.row];
}
inline std::uint32_t epoch_of(const ColumnSample& sample) {
  return sample.tile->epoch[sample.row];
}
inline std::string_view kernel_of(const ColumnSample& sample) {
  return sample.columns->text(sample.tile->kernel[sample.row]);
}
inline std::string_view operation_of(const ColumnSample& sample) {
  return sample.columns->text(sample.tile->operation[sample.row]);
}

// The value of the step's first metadata entry named `name`, if any.
inline std::optional<std::string_view> metadata_value_of(const ColumnSample& sample,
                                                         std::string_view name) {
  const quarn_package::ProfileColumns& columns = *sample.columns;
  for (const quarn_package::MetadataTexts& entry :
       columns.metadata(sample.tile->metadata[sample.row])) {
    if (columns.text(entry.name) == name) return columns.text(entry.value);
  }
  return std::nullopt;
}

// The word of a compute step or of an exchange step.
inline std::string_view kind_text(bool compute) {
  return quarn_package::step_kind_name(compute ? quarn_package::ProfileStepKind::Compute
                                               : quarn_package::ProfileStepKind::Exchange);
}

}  // namespace quarn_profile::detail
