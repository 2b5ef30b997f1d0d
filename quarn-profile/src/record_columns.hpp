// The records entry's way into the walk: a run of record tiles turned into
// columns a bounded number of samples at a time, in one ProfileColumns that
// is filled again for every batch, so that the walk reads columns only and no
// second copy of the profile is ever held. Only the texts that the question
// reads are copied into the batch's pool; the others stay the empty text.
//
//   RecordColumns batches(report.clock_hz, text_needs(filter, query.group_by));
//   batches.for_each_batch(report.tiles, [&](const quarn_package::ProfileColumns& batch,
//                                            std::size_t first_tile) { ... });
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query_types.hpp"
#include "sample_filter.hpp"

namespace quarn_profile::detail {

// The texts of a sample that a walk reads: those its filters test, and those
// its grouping names groups by, when groups are found.
struct TextNeeds {
  bool kernel = false;
  bool operation = false;
  bool metadata = false;
};

TextNeeds text_needs(const SampleFilter& filter, std::optional<GroupBy> grouping);

class RecordColumns {
 public:
  // Samples per batch: a batch always holds whole tiles, at least one.
  static constexpr std::size_t kBatchSamples = std::size_t{1} << 16;

  RecordColumns(std::uint64_t clock_hz, TextNeeds needs) : columns_(clock_hz), needs_(needs) {}

  // Calls on_batch(batch, first_tile) for consecutive batches of `tiles`, in
  // order: `batch` holds tiles first_tile, first_tile + 1... of `tiles` as
  // columns, valid until on_batch returns.
  template <typename OnBatch>
  void for_each_batch(std::span<const quarn_package::TileProfile> tiles, OnBatch&& on_batch) {
    std::size_t first = 0;
    while (first < tiles.size()) {
      const std::size_t taken = fill(tiles.subspan(first));
      on_batch(static_cast<const quarn_package::ProfileColumns&>(columns_), first);
      first += taken;
    }
  }

 private:
  // Fills the batch with the first tiles of `tiles`; returns how many.
  std::size_t fill(std::span<const quarn_package::TileProfile> tiles);

  quarn_package::ProfileColumns columns_;
  TextNeeds needs_;
  std::vector<quarn_package::MetadataTexts> entries_;
};

}  // namespace quarn_profile::detail
