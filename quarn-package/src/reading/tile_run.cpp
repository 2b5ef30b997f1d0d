// The runs that take one form of batch only, the other turned into it: records into columns
// and columns into records; and the default refusal of skipped chunks.
#include <stdexcept>

#include "quarn_package/profile_stream.hpp"

namespace quarn_package {

void ColumnTileRun::add(std::span<TileProfile> tiles) {
  add_columns(to_columns(tiles, 0));
}

void RecordTileRun::add_columns(const ProfileColumns& tiles) {
  ProfileReport records = to_records(tiles);
  add(records.tiles);
}

void TileRun::skip(const ChunkSummary&) {
  throw std::logic_error("TileRun::skip: this run does not take skipped chunks");
}

}  // namespace quarn_package
