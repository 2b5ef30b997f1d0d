// Appending whole tiles to a ProfileColumns in bulk, for readers that check every number
// against the pools themselves: the compact reader decodes a chunk's columns straight into the
// arrays, and the query engine turns records into columns batch by batch.
#pragma once

#include <cstdint>
#include <span>

#include "quarn_package/profile_columns.hpp"

namespace quarn_package::detail {

// Where the samples of the tiles just appended go, one array per field.
struct SampleArrays {
  std::uint32_t* start_cycle = nullptr;
  std::uint32_t* end_cycle = nullptr;
  std::uint32_t* phase = nullptr;
  std::uint32_t* epoch = nullptr;
  std::uint32_t* local_index = nullptr;
  std::uint8_t* kind = nullptr;
  std::uint32_t* operation = nullptr;
  std::uint32_t* kernel = nullptr;
  std::uint32_t* metadata = nullptr;
};

struct ColumnsFill {
  // Appends tiles of the given physical tiles and sample counts, their samples zero, and
  // returns where their samples lie. The caller must fill them with numbers that refer to the
  // pools' texts and lists and kinds that are ProfileStepKind values, as ProfileColumns
  // promises its readers; nothing here checks them.
  static SampleArrays append_tiles(ProfileColumns& columns,
                                   std::span<const std::uint32_t> physical_tiles,
                                   std::span<const std::uint64_t> sample_counts) {
    const std::size_t first = columns.start_cycle_.size();
    std::size_t end = first;
    for (std::size_t tile = 0; tile < physical_tiles.size(); ++tile) {
      columns.physical_tiles_.push_back(physical_tiles[tile]);
      end += sample_counts[tile];
      columns.tile_ends_.push_back(end);
    }
    for (auto* column :
         {&columns.start_cycle_, &columns.end_cycle_, &columns.phase_, &columns.epoch_,
          &columns.local_index_, &columns.operation_, &columns.kernel_, &columns.metadata_}) {
      column->resize(end);
    }
    columns.kind_.resize(end);
    return {.start_cycle = columns.start_cycle_.data() + first,
            .end_cycle = columns.end_cycle_.data() + first,
            .phase = columns.phase_.data() + first,
            .epoch = columns.epoch_.data() + first,
            .local_index = columns.local_index_.data() + first,
            .kind = columns.kind_.data() + first,
            .operation = columns.operation_.data() + first,
            .kernel = columns.kernel_.data() + first,
            .metadata = columns.metadata_.data() + first};
  }
};

}  // namespace quarn_package::detail
