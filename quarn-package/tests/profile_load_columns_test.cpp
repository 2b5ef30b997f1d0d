// Reading straight into columns: load_profile_columns and runs that take columns give the
// records that load_profile gives, from every form of file, split between threads and in tiny
// batches; a compact chunk is handed out in batches of about batch_samples samples; damage
// gives the message that the records' reading gives.
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <catch2/catch.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "compact_format.hpp"
#include "compressed_text.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"
#include "stream_reader.hpp"

namespace {

using namespace quarn_package;

// Tiles of every size (none among them), texts that repeat and texts that do not, the empty
// text, metadata lists that repeat from sample to sample and lists that do not.
ProfileReport varied_report() {
  // Builds 12 tiles with 234 samples in all. Each value is computed from the tile and sample
  // index, so two calls give equal reports and a failure can be repeated.
  ProfileReport report{.clock_hz = 1'330'000'000};
  const std::vector<std::string> texts{"",          "add",        std::string("a\0b", 3),
                                       "\xc3\xa9t", "layer",      std::string(40, 'k'),
                                       "mul_f32",   "exchange-1", "\xf0\x9f\x98\x80"};
  for (std::uint32_t tile = 0; tile < 12; ++tile) {
    TileProfile& profile = report.tiles.emplace_back();
    profile.physical_tile = tile * 3 + 1;
    // Tiles 3, 7 and 11 are empty; the others grow from 1 sample in tile 0 to 51 in tile 10.
    const std::uint32_t count = tile % 4 == 3 ? 0 : tile * 5 + 1;
    for (std::uint32_t index = 0; index < count; ++index) {
      CycleSample& sample = profile.samples.emplace_back();
      sample.step.local_index = index;
      sample.step.phase = index / 3;
      sample.step.epoch = tile % 2;
      sample.step.kind = index % 3 == 0 ? ProfileStepKind::Exchange : ProfileStepKind::Compute;
      // There are nine texts, so the operation repeats every nine samples, and adding the tile
      // number makes each tile start at a different one.
      sample.step.operation = texts[(index + tile) % texts.size()];
      sample.step.kernel = index % 3 == 0 ? "" : texts[(index * 7) % texts.size()];
      // The list length changes every four samples: none for 0 to 3, one entry for 4 to 7, two for
      // 8 to 11, then none again. Neighbours in such a group carry equal lists. The names start at
      // texts[3], so they are not empty, while the values may be.
      for (std::uint32_t entry = 0; entry < (index / 4) % 3; ++entry) {
        sample.step.metadata.push_back(
            {.name = texts[entry + 3], .value = texts[(index / 8 + entry) % texts.size()]});
      }
      // Starts just below the 32-bit limit so that the counters wrap. In tile 2, sample 7 starts
      // at 4294967282 and sample 8 at 26, so a form that stores differences between cycles must
      // cope with a drop.
      sample.start_cycle = 4'294'967'000U + index * 40 + tile;
      // The end can wrap where the start has not: sample 7 of tile 2 starts at 4294967282 and ends
      // at 78.
      sample.end_cycle = sample.start_cycle + index * 13 + 1;
    }
  }
  return report;
}

std::string json_text(const ProfileReport& report) {
  std::ostringstream out;
  write_profile(out, report);
  return out.str();
}

std::string compact_bytes(const ProfileReport& report, std::size_t chunk_samples) {
  std::ostringstream out;
  write_compact_profile(out, report, {.chunk_samples = chunk_samples});
  return out.str();
}

using quarn_test::gzip;
using quarn_test::zstd;

// Owns a directory for the life of one test and removes it with all it holds, also when a failed
// REQUIRE unwinds the test. The name depends on the process alone, so two objects alive at once
// would share the directory and the first to go would delete the other's files.
struct Scratch {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quarn-columns-test-" + std::to_string(::getpid()));
  Scratch() { std::filesystem::create_directories(path); }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = (path / name).string();
    // The unnamed stream closes at the end of this statement, so the file is complete when its
    // path is returned. Writing the same name again replaces the old bytes.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
};

// Keeps every batch of columns that a run receives; it takes no records.
class ColumnsRun final : public quarn_package::ColumnTileRun {
 public:
  // Copies the batch, so the test can look at it after the reader has finished with its own.
  void add_columns(const ProfileColumns& tiles) override { batches.push_back(tiles); }
  std::vector<ProfileColumns> batches;
};

// Reads `bytes` from memory into runs that take columns; returns the tiles joined as records,
// or the message.
std::optional<ProfileReport> read_columns(
    const std::string& bytes, const StreamOptions& options, const detail::ReadTuning& tuning,
    std::string& message, std::vector<std::unique_ptr<ColumnsRun>>* kept = nullptr) {
  // Each run is held by pointer because the reader keeps a reference to it while the vector grows;
  // runs stored by value would move.
  std::vector<std::unique_ptr<ColumnsRun>> runs;
  try {
    const StreamedProfile streamed = detail::stream_text(
        bytes, "run", options,
        [&](std::size_t, std::uint64_t) -> TileRun& {
          // The vector has no lock, so this relies on the runs being asked for one at a time, even
          // when several threads read.
          return *runs.emplace_back(std::make_unique<ColumnsRun>());
        },
        tuning);
    ProfileColumns joined(streamed.clock_hz);
    // Joins the runs in the order they were asked for and the batches in the order they came. The
    // result equals the report just when that is also the order of the tiles.
    for (const auto& run : runs) {
      for (const ProfileColumns& batch : run->batches) joined.append(batch);
    }
    // Moving the pointers leaves the runs themselves where they are. On a ProfileError this line
    // is not reached: `kept` stays as it was and the message is set instead.
    if (kept != nullptr) *kept = std::move(runs);
    return to_records(joined);
  } catch (const ProfileError& error) {
    message = error.what();
    return std::nullopt;
  }
}

// The first loop compares the two loaders with each other for each form of file, the empty
// profiles included. A mistake shared by both would pass there, so the last check goes back to the
// report itself.
TEST_CASE("load_profile_columns gives the records of load_profile from every form of file") {
  const Scratch scratch;
  const ProfileReport report = varied_report();
  const std::string text = json_text(report);
  const std::string files[] = {
      scratch.write("plain.json", text),
      scratch.write("packed.json.gz", gzip(text)),
      scratch.write("packed.json.zst", zstd(text)),
      scratch.write("one-chunk.qprof", compact_bytes(report, 1 << 16)),
      // Chunks of a few tiles each, read on two threads.
      scratch.write("chunks.qprof", compact_bytes(report, 20)),
      scratch.write("empty.qprof", compact_bytes(ProfileReport{.clock_hz = 5}, 20)),
      scratch.write("empty.json", json_text(ProfileReport{.clock_hz = 5})),
  };
  for (const std::string& file : files) {
    INFO(file);
    const ProfileReport records = load_profile(file);
    const ProfileColumns columns = load_profile_columns(file);
    CHECK(columns.clock_hz() == records.clock_hz);
    // Compares the records, not the stored columns, because a compact file may lay out its texts
    // differently. The stricter comparison below covers just the names ending in .json, so
    // packed.json.gz and packed.json.zst are left out of it.
    CHECK(to_records(columns) == records);
    // Each text stored once, in the order of its first use, whichever the file's form.
    if (file.ends_with(".json")) CHECK(columns == to_columns(records));
  }
  // Index 4 is chunks.qprof, the file whose profile is divided into several chunks.
  CHECK(to_records(load_profile_columns(files[4])) == report);
}

// Tries each input with each mix of thread count, batch size and block size, 72 in all, because
// mistakes at the seams between threads, batches and blocks show up in particular mixes. The tiles
// must come out the same in each.
TEST_CASE("runs that take columns get the records' tiles split between threads, in tiny batches") {
  const ProfileReport report = varied_report();
  const std::string text = json_text(report);
  const std::string inputs[] = {text, compact_bytes(report, 1), compact_bytes(report, 30),
                                compact_bytes(report, 1 << 16)};
  for (const std::string& input : inputs) {
    for (const unsigned threads : {1U, 2U, 3U}) {
      for (const std::size_t batch_samples : {std::size_t{1}, std::size_t{4}, std::size_t{1000}}) {
        // A block of 5 bytes is shorter than the key "clock_hz", so names, numbers and escapes are
        // cut across blocks. The other size, 262144, holds the whole JSON text at once.
        for (const std::size_t block_size : {std::size_t{5}, std::size_t{1} << 18}) {
          INFO("threads " << threads << ", batch " << batch_samples << ", window " << block_size);
          std::string message;
          const std::optional<ProfileReport> read =
              read_columns(input, {.threads = threads, .batch_samples = batch_samples},
                           {.parallel_from = 1, .block_size = block_size}, message);
          // Stops before the optional is dereferenced; it is empty when the reader threw a
          // ProfileError.
          REQUIRE(read);
          CHECK(*read == report);
        }
      }
    }
  }
}

// Keeps every batch of records that a run receives.
class RecordsRun final : public quarn_package::RecordTileRun {
 public:
  // Takes the tiles by moving them out of the reader's span, so they are not copied and the caller
  // is left with moved-from tiles.
  void add(std::span<TileProfile> tiles) override {
    batches.emplace_back(std::make_move_iterator(tiles.begin()),
                         std::make_move_iterator(tiles.end()));
  }
  std::vector<std::vector<TileProfile>> batches;
};

// Reads one text twice with the same settings, into columns and into records, and compares batch
// by batch. In the first step, kernel and metadata come before operation, and a value before its
// name, yet the columns must equal those made from the finished records. The texts must therefore
// not simply be stored in the order they are met.
TEST_CASE("JSON read straight into columns fills each batch as its records' conversion") {
  // Keys in every order the format allows (a tile's number after its samples, a step after the
  // counters, a value before its name), escaped texts, and texts longer than the window.
  const std::string text =
      R"({"clock_hz":7,"tiles":[{"samples":[{"end_cycle":9,"start_cycle":2,"step":{"kind":)"
      R"("compute","phase":1,"metadata":[{"value":"v\u00e9","name":"n"},{"name":"n"}],)"
      R"("kernel":"a\u0000b","operation":"op"}},{"step":{"phase":1,"kind":"exchange",)"
      R"("operation":"op","metadata":[{"name":"n","value":"v\u00e9"},{"name":"n"}]},)"
      R"("start_cycle":0,"end_cycle":5}],)"
      R"("physical_tile":12},{"physical_tile":3,"samples":[]},{"physical_tile":4,"samples":[)"
      R"({"step":{"phase":2,"kind":"compute","kernel":")" +
      std::string(300, 'k') + R"(","operation":"\"q\""},"start_cycle":1,"end_cycle":0}]}]})";
  for (const unsigned threads : {1U, 2U}) {
    for (const std::size_t batch_samples : {std::size_t{1}, std::size_t{1000}}) {
      for (const std::size_t block_size : {std::size_t{5}, std::size_t{1} << 18}) {
        INFO("threads " << threads << ", batch " << batch_samples << ", window " << block_size);
        const StreamOptions options{.threads = threads, .batch_samples = batch_samples};
        const detail::ReadTuning tuning{.parallel_from = 1, .block_size = block_size};
        std::vector<std::unique_ptr<ColumnsRun>> columns;
        detail::stream_text(
            text, "run", options,
            [&](std::size_t, std::uint64_t) -> TileRun& {
              return *columns.emplace_back(std::make_unique<ColumnsRun>());
            },
            tuning);
        std::vector<std::unique_ptr<RecordsRun>> records;
        detail::stream_text(
            text, "run", options,
            [&](std::size_t, std::uint64_t) -> TileRun& {
              return *records.emplace_back(std::make_unique<RecordsRun>());
            },
            tuning);
        // The number of runs, and below it the number of batches, must agree before they can be
        // compared by index. It also means that the split does not depend on what a run collects.
        REQUIRE(columns.size() == records.size());
        for (std::size_t run = 0; run < columns.size(); ++run) {
          REQUIRE(columns[run]->batches.size() == records[run]->batches.size());
          for (std::size_t batch = 0; batch < columns[run]->batches.size(); ++batch)
            CHECK(columns[run]->batches[batch] == to_columns(records[run]->batches[batch], 0));
        }
      }
    }
  }
  // The loops above show just that two readings agree. These checks tie the text to known values:
  // a tile number that follows its samples, a NUL inside a kernel, and an escaped character in a
  // metadata value.
  const ProfileReport report = parse_profile(text, "run");
  REQUIRE(report.tiles.size() == 3);
  CHECK(report.tiles[0].physical_tile == 12);
  CHECK(report.tiles[0].samples[0].step.kernel == std::string("a\0b", 3));
  CHECK(report.tiles[0].samples[1].step.metadata[0].value == "v\xc3\xa9");
}

TEST_CASE(
    "a compact chunk is handed out as columns in batches that end where a tile reaches "
    "batch_samples") {
  const ProfileReport report = varied_report();
  for (const std::size_t batch_samples : {std::size_t{1}, std::size_t{7}, std::size_t{50}}) {
    std::string message;
    std::vector<std::unique_ptr<ColumnsRun>> runs;
    // The chunk size of 65536 is far above the 234 samples, so the whole profile is one chunk and
    // the batch limits alone decide where it is cut.
    REQUIRE(read_columns(compact_bytes(report, 1 << 16), {.batch_samples = batch_samples}, {},
                         message, &runs));
    REQUIRE(runs.size() == 1);
    const std::vector<ProfileColumns>& batches = runs[0]->batches;
    // Runs on across the batches, so the check on physical_tile also catches a tile that is
    // skipped, repeated or out of order.
    std::size_t tile = 0;
    for (std::size_t index = 0; index < batches.size(); ++index) {
      INFO("batch " << index << " of " << batches.size());
      std::size_t held = 0;
      std::size_t last = 0;
      for (std::size_t in_batch = 0; in_batch < batches[index].tile_count(); ++in_batch) {
        CHECK(batches[index].tile(in_batch).physical_tile == report.tiles[tile].physical_tile);
        // An empty tile counts as 1, so a long row of them still fills a batch. `last` ends up as
        // the weight of the batch's final tile.
        last = std::max<std::size_t>(1, report.tiles[tile++].samples.size());
        held += last;
      }
      REQUIRE(batches[index].tile_count() > 0);
      // Without its final tile the batch must fall short of the limit, or it should have ended
      // earlier. With a limit of 7, tiles 0 and 1 weigh 1 + 6 = 7 and fill the first batch; taking
      // away 6 leaves 1. The subtraction cannot wrap, since `last` is part of `held`.
      CHECK(held - last < batch_samples);
      // The last batch is excused because the tiles may run out first. With a limit of 50 it holds
      // just the empty tile 11, with a weight of 1.
      if (index + 1 < batches.size()) CHECK(held >= batch_samples);
    }
    CHECK(tile == report.tiles.size());
  }
}

TEST_CASE("damage to a compact file gives the same message read into columns as into records") {
  const Scratch scratch;
  ProfileReport report = varied_report();
  // Five tiles keep the file small. Each bit of it is flipped in turn, and each damaged copy is
  // written once and loaded twice.
  report.tiles.resize(5);
  const std::string bytes = compact_bytes(report, 12);
  // Every bit flipped, and the file cut at every length: both readings refuse it alike.
  const auto same_refusal = [&](const std::string& damaged) {
    const std::string file = scratch.write("damaged.qprof", damaged);
    std::string records_message;
    try {
      (void)load_profile(file);
    } catch (const ProfileError& error) {
      records_message = error.what();
    }
    std::string columns_message;
    try {
      (void)load_profile_columns(file);
    } catch (const ProfileError& error) {
      columns_message = error.what();
    }
    CHECK(columns_message == records_message);
    return columns_message;
  };
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    std::string damaged = bytes;
    // Bit 19, for example, is bit 3 of byte 2. The exclusive or works on int, hence the cast back
    // to char.
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    same_refusal(damaged);
  }
  // Takes each proper prefix, from the empty file up to one byte short of the whole.
  for (std::size_t size = 0; size < bytes.size(); ++size) same_refusal(bytes.substr(0, size));

  // A byte of the second chunk's data changed: the message names the file and the chunk.
  namespace compact = detail::compact;
  // The first chunk's block follows the file header, and its data length is read 4 bytes into the
  // block header. Skipping both headers and that length lands on the second chunk.
  const std::size_t second_chunk = compact::kHeaderSize + compact::kBlockHeaderSize +
                                   compact::get_u32(bytes.data() + compact::kHeaderSize + 4);
  // Confirms the computed offset before anything is damaged; otherwise the changed byte might lie
  // in another part of the file.
  REQUIRE(std::string_view(bytes).substr(second_chunk, 4) == compact::kChunkTag);
  std::string damaged = bytes;
  // Goes past the block header to the fourth byte of the data, so tag and length stay intact and
  // the damage belongs to the chunk's content.
  const std::size_t second_data = second_chunk + compact::kBlockHeaderSize + 3;
  damaged[second_data] = static_cast<char>(damaged[second_data] ^ 0x10);
  // Chunks are counted from 0 in messages, so the second one is "chunk 1". What follows the colon
  // is left open here.
  CHECK_THAT(same_refusal(damaged),
             Catch::StartsWith((scratch.path / "damaged.qprof").string() + ": chunk 1: "));
}

}  // namespace
