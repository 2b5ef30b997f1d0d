// The compact writer fed by columns writes the very bytes that it writes for
// the same profile's records, whole or a batch of columns at a time, and
// refuses a text that is not valid UTF-8 in the same words.
#include <catch2/catch.hpp>
#include <cstdint>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "model/random_profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"

namespace {

using quarn_package::CompactOptions;
using quarn_package::ProfileReport;

// The written bytes, or the message of the refusal.
std::string written_from_records(const ProfileReport& report, const CompactOptions& options) {
  std::ostringstream out;
  try {
    quarn_package::write_compact_profile(out, report, options);
  } catch (const std::invalid_argument& refusal) {
    return std::string("refused: ") + refusal.what();
  }
  return out.str();
}

std::string written_from_columns(const ProfileReport& report, const CompactOptions& options) {
  std::ostringstream out;
  try {
    quarn_package::write_compact_profile(out, quarn_package::to_columns(report), options);
  } catch (const std::invalid_argument& refusal) {
    return std::string("refused: ") + refusal.what();
  }
  return out.str();
}

// Through the writer, a run of tiles at a time, each run with its own pools.
std::string written_in_batches(const ProfileReport& report, const CompactOptions& options,
                               std::size_t batch_tiles) {
  std::ostringstream out;
  quarn_package::CompactProfileWriter writer(out, report.clock_hz, options);
  const std::span<const quarn_package::TileProfile> tiles(report.tiles);
  for (std::size_t first = 0; first < tiles.size(); first += batch_tiles) {
    const std::size_t count = std::min(batch_tiles, tiles.size() - first);
    writer.add(quarn_package::to_columns(tiles.subspan(first, count), report.clock_hz));
  }
  writer.finish();
  return out.str();
}

TEST_CASE("columns are written as the very bytes of their records") {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    quarn_model::SeededSource source(seed);
    const ProfileReport report = seed % 3 == 0
                                     ? quarn_model::random_long_name_report(source, 7, 30, 40)
                                     : quarn_model::random_report(source, 8, 12);
    const CompactOptions options{.chunk_samples = 1 + source.below(40)};
    INFO("seed " << seed);
    const std::string expected = written_from_records(report, options);
    REQUIRE(written_from_columns(report, options) == expected);
    if (expected.rfind("refused: ", 0) != 0) {
      REQUIRE(written_in_batches(report, options, 1 + source.below(4)) == expected);
      std::istringstream in(expected);
      CHECK(quarn_package::read_profile(in, "written") == report);
    }
  }
}

TEST_CASE("a text that is not valid UTF-8 is refused naming its tile and sample") {
  ProfileReport report{.clock_hz = 1};
  report.tiles.push_back({.physical_tile = 4, .samples = {{}, {}}});
  report.tiles[0].samples[1].step.metadata.push_back({.name = "layer", .value = "\xff"});
  const std::string refusal = written_from_columns(report, {});
  CHECK(refusal == written_from_records(report, {}));
  CHECK(refusal == "refused: tile 4, sample 1: the text is not valid UTF-8");

  // Through the writer, the refused tile is taken back out and the earlier ones stay.
  ProfileReport good{.clock_hz = 1, .tiles = {{.physical_tile = 2, .samples = {{}}}}};
  std::ostringstream out;
  quarn_package::CompactProfileWriter writer(out, 1);
  writer.add(quarn_package::to_columns(good));
  CHECK_THROWS_WITH(writer.add(quarn_package::to_columns(report)),
                    "tile 4, sample 1: the text is not valid UTF-8");
  writer.finish();
  std::istringstream in(out.str());
  CHECK(quarn_package::read_profile(in, "written") == good);
}

}  // namespace
