// The default forms of a TileRun's batches: records turned into columns and
// columns into records, for runs that take only one of the two.
#include <stdexcept>

#include "quarn_package/profile_stream.hpp"

namespace quarn_package {

void TileRun::add(std::span<TileProfile> tiles) {
  add_columns(to_columns(tiles, 0));
}

void TileRun::add_columns(const ProfileColumns& tiles) {
  ProfileReport records = to_records(tiles);
  add(records.tiles);
}

void TileRun::skip(const ChunkSummary&) {
  throw std::logic_error("TileRun::skip: this run does not take skipped chunks");
}

}  // namespace quarn_package
