// ProfileColumns: the round trip with the records, texts and metadata lists
// stored once, and the refusal of numbers that refer to nothing.
#include "quarn_package/profile_columns.hpp"

#include <catch2/catch.hpp>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quarn_package::CycleSample;
using quarn_package::MetadataTexts;
using quarn_package::ProfileColumns;
using quarn_package::ProfileReport;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::SampleRow;
using quarn_package::TileProfile;

// Builds a sample whose step numbers are fixed, so that tests vary just the texts, the metadata
// and the cycles.
CycleSample sample(std::string kernel, std::string operation,
                   std::vector<quarn_package::ProfileMetadata> metadata = {},
                   std::uint32_t start = 0, std::uint32_t end = 0) {
  return CycleSample{.step = {.local_index = 7,
                              .phase = 3,
                              .epoch = 4,
                              .operation = std::move(operation),
                              .kind = ProfileStepKind::Compute,
                              .kernel = std::move(kernel),
                              .metadata = std::move(metadata)},
                     .start_cycle = start,
                     .end_cycle = end};
}

TEST_CASE("to_records(to_columns(report)) gives back every field and every byte") {
  // The length is passed because building a string from a plain literal would stop at the zero
  // byte and leave "a".
  const std::string nul("a\0b", 3);
  // These bytes are not valid UTF-8. The columns must store them unchanged; it is the compact
  // writer that refuses such texts.
  const std::string high("\xff\xfe\x80 \xc3\xa9", 6);
  // The reports cover an empty profile, tiles without samples before, between and after others,
  // the largest and smallest numbers, an end cycle below its start, and a metadata list that
  // repeats an entry. Repeats and their order must survive, although the texts themselves are
  // pooled.
  const std::vector<ProfileReport> reports{
      ProfileReport{},
      ProfileReport{.clock_hz = std::numeric_limits<std::uint64_t>::max(),
                    .tiles = {TileProfile{.physical_tile = 4}, TileProfile{}}},
      ProfileReport{
          .clock_hz = 0,
          .tiles = {TileProfile{.physical_tile = std::numeric_limits<std::uint32_t>::max(),
                                .samples = {sample(nul, high, {{"", ""}, {nul, high}, {"", ""}}, 5,
                                                   4294967295U),
                                            sample("", "", {}, 4294967295U, 0),
                                            sample(high, nul, {{nul, high}})}},
                    TileProfile{.physical_tile = 0},
                    TileProfile{
                        .physical_tile = 1,
                        .samples = {sample("add", "op", {{"layer", "1"}}),
                                    CycleSample{.step = {.kind = ProfileStepKind::Exchange}}}}}},
  };
  for (const ProfileReport& report : reports) {
    const ProfileColumns columns = quarn_package::to_columns(report);
    CHECK(columns.tile_count() == report.tiles.size());
    CHECK(quarn_package::to_records(columns) == report);
    CHECK(ProfileColumns(columns) == columns);  // a copy keeps its texts findable
    // The copy is not const and is searched on its own, so its lookup must work on its own texts.
    // In the reports without "add" both sides find nothing, which must agree as well.
    ProfileColumns copy(columns);
    CHECK(copy.find_text("add") == columns.find_text("add"));
  }
}

TEST_CASE("texts and metadata lists are stored once") {
  ProfileReport report{.clock_hz = 1};
  TileProfile tile{.physical_tile = 1};
  // Two kernels and three metadata values alternate over the 100 samples, and the tile is then
  // used twice. The 200 samples therefore share one small set of texts and lists, and the counts
  // below would grow with the samples if pooling failed.
  for (int index = 0; index < 100; ++index) {
    tile.samples.push_back(
        sample(index % 2 == 0 ? "add" : "mul", "op", {{"layer", std::to_string(index % 3)}}));
  }
  report.tiles = {tile, tile};
  ProfileColumns columns = quarn_package::to_columns(report);
  // "", "add", "mul", "op", "layer", "0", "1", "2"
  CHECK(columns.text_count() == 8);
  CHECK(columns.metadata_count() == 4);  // the empty list and three others
  // Number 0 stands for the empty text and the empty list. A row that leaves a field out can
  // therefore still refer to something, as the refusal test below relies on when it adds a row
  // with just a kernel.
  CHECK(columns.text(0).empty());
  CHECK(columns.metadata(0).empty());
  const std::optional<std::uint32_t> mul = columns.find_text("mul");
  // Adding a text that is already stored returns its existing number and leaves the pool as it
  // was.
  CHECK(mul == columns.add_text("mul"));
  CHECK(columns.text_count() == 8);
  CHECK_FALSE(columns.find_text("div"));
  CHECK(columns.sample_count() == 200);
}

TEST_CASE("append takes another profile's tiles into its own pools") {
  ProfileReport first{
      .clock_hz = 5,
      .tiles = {TileProfile{.physical_tile = 1, .samples = {sample("add", "x", {{"a", "b"}})}}}};
  // This profile meets "mul" before "add", while the first one starts with "add", so the same text
  // can have different numbers in the two. Append has to translate the numbers into its own pool;
  // copying them as they stand would point samples at the wrong texts.
  ProfileReport second{.clock_hz = 9,
                       .tiles = {TileProfile{.physical_tile = 2},
                                 TileProfile{.physical_tile = 3,
                                             .samples = {sample("mul", "x", {{"a", "c"}}),
                                                         sample("add", "y", {{"a", "b"}})}}}};
  // Starting from the first report keeps its clock of 5, which is what append must do too: the 9
  // of the second profile is not taken over.
  ProfileReport both = first;
  both.tiles.insert(both.tiles.end(), second.tiles.begin(), second.tiles.end());
  // Copied from, and moved from a column at a time: the same profile.
  ProfileColumns copied = quarn_package::to_columns(first);
  const ProfileColumns kept = quarn_package::to_columns(second);
  copied.append(kept);
  ProfileColumns moved = quarn_package::to_columns(first);
  ProfileColumns taken = quarn_package::to_columns(second);
  moved.append(std::move(taken));
  for (const ProfileColumns* columns : {&copied, &moved}) {
    CHECK(quarn_package::to_records(*columns) == both);
    CHECK(*columns == quarn_package::to_columns(both));
  }
  // What was taken is left empty, and can be filled again; so can a cleared profile.
  CHECK(taken.tile_count() == 0);
  CHECK(taken.sample_count() == 0);
  // The comparison below includes the clock, so the emptied profile must still have its own value
  // of 9 after its contents were moved out.
  taken.append(kept);
  CHECK(quarn_package::to_records(taken) == quarn_package::to_records(kept));
  moved.clear();
  // Clearing drops the tiles, samples and pooled texts but keeps the clock of 5. For that reason
  // the comparison after the next append looks at the tiles alone.
  CHECK(moved == ProfileColumns(5));
  moved.append(kept);
  CHECK(quarn_package::to_records(moved).tiles == second.tiles);
  CHECK(moved.find_text("mul").has_value());
}

TEST_CASE("a number that refers to nothing is refused, naming the column and the row") {
  ProfileColumns columns(1);
  CHECK_THROWS_WITH(columns.add_sample({}),
                    Catch::Contains("a sample cannot be added before the first tile"));
  columns.add_tile(3);
  // From here text 1 is "add", text 0 is the empty text and list 0 the empty list. That makes 2
  // the first text number and 1 the first list number that refer to nothing, as used in the cases
  // below. The sample takes row 0, so a refused one is reported as row 1.
  columns.add_sample({.kernel = columns.add_text("add")});
  struct Case {
    SampleRow row;
    std::string message;
  };
  const std::vector<Case> cases{
      {{.operation = 9}, "tile 0, row 1, column operation: text 9 refers to nothing"},
      {{.kernel = 2}, "tile 0, row 1, column kernel: text 2 refers to nothing"},
      {{.metadata = 1}, "tile 0, row 1, column metadata: list 1 refers to nothing"},
      {{.kind = static_cast<ProfileStepKind>(7)},
       "tile 0, row 1, column kind: 7 is not a step kind"},
  };
  for (const Case& c : cases) {
    // Each bad row is added twice, once for the type and once for the message. Both attempts must
    // name row 1, so a refusal may not leave a partial row behind in some of the columns.
    CHECK_THROWS_AS(columns.add_sample(c.row), std::invalid_argument);
    CHECK_THROWS_WITH(columns.add_sample(c.row), Catch::Contains(c.message));
  }
  // The name is valid and the value is not, so the check has to look at both halves of an entry.
  // The refused list must not count either: metadata_count stays at 1.
  const std::vector<MetadataTexts> entries{{.name = 1, .value = 5}};
  CHECK_THROWS_WITH(columns.add_metadata(entries),
                    Catch::Contains("metadata entry 0: text 5 refers to nothing"));
  CHECK(columns.sample_count() == 1);
  CHECK(columns.metadata_count() == 1);

  // A whole tile is checked before any of it is added.
  ProfileColumns other = columns;
  other.add_tile(4);
  other.add_sample({.kernel = 1});
  other.add_sample({.operation = 1});
  quarn_package::TileColumns tile = other.tile(1);
  // Row 0 holds a valid kernel and row 1 does not. The fault comes after a good row, so the
  // unchanged counts below show that neither the tile nor its first row was added before the check
  // was done.
  std::vector<std::uint32_t> kernels{1, 40};
  tile.kernel = kernels;
  CHECK_THROWS_WITH(columns.add_tile(tile), Catch::Contains("tile 1, row 1, column kernel"));
  CHECK(columns.tile_count() == 1);
  CHECK(columns.sample_count() == 1);
}

TEST_CASE("a step kind outside the enumeration does not reach the columns") {
  ProfileReport report{.tiles = {TileProfile{.samples = {CycleSample{}}}}};
  // The kind is checked on the way in from records as well, not just when a row is added by hand.
  report.tiles[0].samples[0].step.kind = static_cast<ProfileStepKind>(2);
  CHECK_THROWS_AS(quarn_package::to_columns(report), std::invalid_argument);
}

}  // namespace
