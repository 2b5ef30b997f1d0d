/*
 * Resolves the query's text filters against the column pool once, in the constructor, so that
 * `matches` compares numbers and reads tables instead of strings. A filter that nothing in the
 * pool satisfies sets `admits_nothing_`, which makes `admits_tile` refuse every tile. `matches`
 * does not read that flag, so `admits_tile` must be asked first.
 */
#include "column_filter.hpp"

#include <algorithm>

namespace quarn_profile::detail {

namespace {

// True when the list has an entry named `filter.name` that carries the value
// asked for, if one is.
bool satisfies(const MetadataFilter& filter, std::span<const quarn_package::MetadataTexts> list,
               const quarn_package::ProfileColumns& columns) {
  return std::any_of(list.begin(), list.end(), [&](const quarn_package::MetadataTexts& entry) {
    return columns.text(entry.name) == filter.name &&
           (!filter.value || columns.text(entry.value) == *filter.value);
  });
}

}  // namespace

ColumnFilter::ColumnFilter(const SampleFilter& filter, const quarn_package::ProfileColumns& columns)
    : filter_(filter), at_offset_(filter.at_offset()) {
  if (filter.kind()) {
    kind_ = static_cast<std::uint8_t>(*filter.kind() == StepKind::Compute
                                          ? quarn_package::ProfileStepKind::Compute
                                          : quarn_package::ProfileStepKind::Exchange);
  }
  if (filter.kernel()) {
    kernel_ = columns.find_text(*filter.kernel());
    // `kernel_` stays empty here, which `matches` would take as no kernel filter; only the flag
    // keeps samples out.
    if (!kernel_) admits_nothing_ = true;
  }
  if (filter.operation()) {
    const std::string_view part = *filter.operation();
    operations_.resize(columns.text_count());
    bool any = false;
    // Covers every pooled text, not just operations: asking for "load" over "load", "add",
    // "loader" gives 1, 0, 1.
    for (std::uint32_t text = 0; text < columns.text_count(); ++text) {
      operations_[text] = columns.text(text).find(part) != std::string_view::npos;
      any = any || operations_[text] != 0;
    }
    if (!any) admits_nothing_ = true;
  }
  if (!filter.metadata().empty()) {
    metadata_lists_.resize(columns.metadata_count());
    bool any = false;
    for (std::uint32_t list = 0; list < columns.metadata_count(); ++list) {
      // One list must satisfy all filters, though different entries may satisfy each.
      metadata_lists_[list] = std::all_of(filter.metadata().begin(), filter.metadata().end(),
                                          [&](const MetadataFilter& one) {
                                            return satisfies(one, columns.metadata(list), columns);
                                          });
      any = any || metadata_lists_[list] != 0;
    }
    if (!any) admits_nothing_ = true;
  }
}

}  // namespace quarn_profile::detail
