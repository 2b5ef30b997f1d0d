// The compact form: exact round trips of every value and text, reading on
// any number of threads or in order, compressed JSON, chunks ruled out by
// their index, and one clear ProfileError for every kind of damage.
#include "quarn_package/profile_compact.hpp"

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <catch2/catch.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compact_chunk.hpp"
#include "compact_format.hpp"
#include "compressed_text.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_package/profile_stream.hpp"
#include "stream_reader.hpp"

namespace {

using namespace quarn_package;
namespace compact = quarn_package::detail::compact;

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Every edge value and text in a few tiles, some empty.
ProfileReport edge_report(std::uint64_t clock_hz) {
  // The result has eight tiles. Positions 0 and 2 are empty, position 1 holds 40 odd samples, and
  // positions 3 to 7 are the physical tiles 1000 to 5000 with 30, 60, 90, 120 and 150 samples, 490
  // in all. Later tests depend on these positions and counts, so a change here has to be carried
  // into them.
  ProfileReport report{.clock_hz = clock_hz};
  report.tiles.push_back({.physical_tile = kMax32, .samples = {}});
  TileProfile texts{.physical_tile = 0};
  const std::vector<std::string> odd_texts{
      "", std::string("a\0b", 3), "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80", std::string(300, 'x'),
      "\x7f",
      // Of one size and with the same first and last eight bytes: told apart by the middle.
      "01234567A89abcdef", "01234567B89abcdef"};
  // The fields repeat at different strides, so their extremes meet in changing combinations.
  // Sample 0 has the maximum in its three step numbers, start 0 and the maximum end; sample 1
  // starts at the maximum and ends at 0, so an encoder that stores the duration must cope with a
  // negative one.
  for (std::size_t index = 0; index < 40; ++index) {
    CycleSample sample;
    sample.step.local_index = index % 3 == 0 ? kMax32 : static_cast<std::uint32_t>(index * 7);
    sample.step.phase = index % 5 == 0 ? kMax32 : static_cast<std::uint32_t>(index / 2);
    sample.step.epoch = index % 7 == 0 ? kMax32 : 0;
    sample.step.kind = index % 2 == 0 ? ProfileStepKind::Compute : ProfileStepKind::Exchange;
    sample.step.operation = odd_texts[index % odd_texts.size()];
    sample.step.kernel = odd_texts[(index + 1) % odd_texts.size()];
    // Lists of zero to three entries alternate, which puts empty metadata between filled lists.
    for (std::size_t entry = 0; entry < index % 4; ++entry) {
      sample.step.metadata.push_back(
          {.name = odd_texts[entry], .value = odd_texts[(index + entry) % odd_texts.size()]});
    }
    sample.start_cycle = index % 4 == 0   ? 0
                         : index % 4 == 1 ? kMax32
                                          : static_cast<std::uint32_t>(index * 1000);
    sample.end_cycle = index % 3 == 0   ? kMax32
                       : index % 3 == 1 ? 0
                                        : static_cast<std::uint32_t>(index * 977);
    texts.samples.push_back(sample);
  }
  report.tiles.push_back(texts);
  report.tiles.push_back({.physical_tile = 7, .samples = {}});
  for (std::uint32_t tile = 1; tile < 6; ++tile) {
    TileProfile plain{.physical_tile = tile * 1000};
    for (std::uint32_t index = 0; index < 30 * tile; ++index) {
      // The cycles lie close to the top of 32 bits without wrapping: the last sample of the
      // largest tile ends at 4,294,000,000 + 149 * 100 + 50 = 4,294,014,950, below 4,294,967,295.
      plain.samples.push_back({.step = {.local_index = index,
                                        .phase = index / 4,
                                        .operation = "op" + std::to_string(tile),
                                        .kind = ProfileStepKind::Compute,
                                        .kernel = "k" + std::to_string(index % 3)},
                               .start_cycle = 4'294'000'000U + index * 100,
                               .end_cycle = 4'294'000'000U + index * 100 + 50});
    }
    report.tiles.push_back(plain);
  }
  return report;
}

std::string compact_bytes(const ProfileReport& report, std::size_t chunk_samples) {
  std::ostringstream out;
  write_compact_profile(out, report, {.chunk_samples = chunk_samples});
  return out.str();
}

std::string json_text(const ProfileReport& report) {
  std::ostringstream out;
  write_profile(out, report);
  return out.str();
}

// Keeps what one run of a streamed read delivers. Each run gets its own object, so tiles decoded
// on different threads do not go into the same vector; the caller joins the runs afterwards.
class Collect final : public quarn_package::RecordTileRun {
 public:
  void add(std::span<TileProfile> batch) override {
    // The batch is a view of tiles held elsewhere, so they are moved out here rather than referred
    // to later.
    for (TileProfile& tile : batch) tiles.push_back(std::move(tile));
  }
  void skip(const ChunkSummary& chunk) override { skipped.push_back(chunk); }
  std::vector<TileProfile> tiles;
  std::vector<ChunkSummary> skipped;
};

// Owns a directory named after the process, so test programs running side by side do not meet. Two
// objects alive in one process would share it, and the first to go would delete the other's files.
struct Scratch {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quarn-compact-test-" + std::to_string(::getpid()));
  Scratch() { std::filesystem::create_directories(path); }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = (path / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is given to a reader. A second write under the same name replaces the first.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
};

// Reads a file on `threads` threads, joining the runs; skipped chunks land in `skipped`.
ProfileReport read_file(const std::string& file, unsigned threads,
                        std::vector<ChunkSummary>* skipped = nullptr,
                        std::function<bool(const ChunkSummary&)> skip = {}) {
  std::vector<std::unique_ptr<Collect>> runs;
  // The callback opens one run at a time and appends it to a plain vector without a lock, so it
  // relies on its calls not overlapping. Runs are held by pointer because the returned references
  // must stay valid while the vector grows.
  const StreamedProfile streamed = stream_profile(
      file, "run.qprof", {.threads = threads, .batch_samples = 17, .skip_chunk = std::move(skip)},
      [&](std::size_t, std::uint64_t) -> TileRun& {
        return *runs.emplace_back(std::make_unique<Collect>());
      });
  ProfileReport report{.clock_hz = streamed.clock_hz};
  // Joining in the order the runs were opened gives the tiles in file order, whichever thread
  // finished first.
  for (auto& run : runs) {
    for (auto& tile : run->tiles) report.tiles.push_back(std::move(tile));
    if (skipped != nullptr)
      skipped->insert(skipped->end(), run->skipped.begin(), run->skipped.end());
  }
  return report;
}

using quarn_test::gzip;
using quarn_test::zstd;

// The message for bytes that must be refused, read in order and from a file on two threads,
// which must agree on the part of the file at fault.
std::string refusal(const Scratch& scratch, const std::string& bytes) {
  // Damaged bytes are read in both ways because each path finds its way differently: a stream has
  // to be taken from the front, while a file can be entered from its trailer.
  std::string messages[2];
  try {
    std::istringstream in(bytes);
    read_profile(in, "run.qprof");
    // FAIL throws an exception of Catch's own, which the handler for ProfileError does not catch,
    // so an accepted file ends the test instead of passing as a refusal.
    FAIL("read in order: " << bytes.size() << " bytes accepted");
  } catch (const ProfileError& error) {
    messages[0] = error.what();
  }
  try {
    read_file(scratch.write("damaged.qprof", bytes), 2);
    FAIL("read from a file: " << bytes.size() << " bytes accepted");
  } catch (const ProfileError& error) {
    messages[1] = error.what();
  }
  // Each message is held on its own to a single line that starts with one of the four parts. The
  // wording after that may differ between the two reads.
  for (const std::string& message : messages) {
    INFO(message);
    CHECK(message.find('\n') == std::string::npos);
    const bool named = message.rfind("run.qprof: header: ", 0) == 0 ||
                       message.rfind("run.qprof: chunk ", 0) == 0 ||
                       message.rfind("run.qprof: index: ", 0) == 0 ||
                       message.rfind("run.qprof: trailer: ", 0) == 0;
    CHECK(named);
  }
  // The caller gets the message of the file read. A test that needs the wording of the read in
  // order has to do that read itself.
  return messages[1];
}

// The entries of a compact file's index.
std::vector<compact::IndexEntry> index_entries(const std::string& bytes) {
  // The reader's own steps are repeated here: the trailer, found by its size from the end, begins
  // with the offset of the index block.
  const std::uint64_t index_at =
      compact::get_u64(bytes.data() + bytes.size() - compact::kTrailerSize);
  // The block header holds a four-byte tag, then the stored size at offset 4 and the raw size at
  // 8. Two checksums follow before the compressed bytes.
  const std::uint32_t stored = compact::get_u32(bytes.data() + index_at + 4);
  const std::uint32_t raw_size = compact::get_u32(bytes.data() + index_at + 8);
  std::string raw(raw_size, '\0');
  // On failure zstd returns an error code in place of a size, so comparing with the expected size
  // catches both a failed and a short result.
  REQUIRE(ZSTD_decompress(raw.data(), raw.size(),
                          bytes.data() + index_at + compact::kBlockHeaderSize, stored) == raw_size);
  compact::Cursor cursor(raw);
  std::uint64_t count = 0;
  REQUIRE(cursor.varint(count));
  std::vector<compact::IndexEntry> entries(count);
  for (auto& entry : entries) REQUIRE(compact::get_index_entry(cursor, entry));
  return entries;
}

// The compact file with its index's raw bytes replaced by `raw`, every checksum valid.
std::string with_index(const std::string& bytes, const std::string& raw) {
  const std::uint64_t index_at =
      compact::get_u64(bytes.data() + bytes.size() - compact::kTrailerSize);
  const std::uint64_t chunks =
      compact::get_u64(bytes.data() + bytes.size() - compact::kTrailerSize + 8);
  // The buffer is made large enough for the worst case and then cut to the size that compression
  // returned.
  std::string stored(ZSTD_compressBound(raw.size()), '\0');
  stored.resize(ZSTD_compress(stored.data(), stored.size(), raw.data(), raw.size(), 1));
  std::string rewritten = bytes.substr(0, index_at);
  std::string header(compact::kIndexTag);
  compact::put_u32(header, static_cast<std::uint32_t>(stored.size()));
  compact::put_u32(header, static_cast<std::uint32_t>(raw.size()));
  // The order matters: the first checksum covers the compressed bytes, and the second covers the
  // header built so far, the first checksum included.
  compact::put_u32(header, compact::crc32(stored));
  compact::put_u32(header, compact::crc32(header));
  rewritten += header + stored;
  std::string trailer;
  // The new index starts where the old one did, since the bytes before it are unchanged, so the
  // offset is reused. The chunk count in the trailer also stays, whatever count the replaced index
  // claims.
  compact::put_u64(trailer, index_at);
  compact::put_u64(trailer, chunks);
  compact::put_u32(trailer, compact::crc32(trailer));
  return rewritten + trailer + std::string(compact::kEndTag);
}

}  // namespace

TEST_CASE(
    "every value and text survives the compact form, on any number of threads and read in order") {
  const Scratch scratch;
  for (const std::uint64_t clock_hz :
       {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
    const ProfileReport report = edge_report(clock_hz);
    for (const std::size_t chunk_samples :
         {std::size_t{1}, std::size_t{50}, std::size_t{1} << 16}) {
      // The limits go from one sample, which gives many chunks, to 65,536, far above the report's
      // 490 samples. The same bytes are then read from a stream, loaded from a file and streamed
      // on several threads, and must give the same report.
      const std::string bytes = compact_bytes(report, chunk_samples);
      std::istringstream in(bytes);
      CHECK(read_profile(in, "stdin") == report);
      const std::string file = scratch.write("run.qprof", bytes);
      CHECK(load_profile(file) == report);
      for (const unsigned threads : {1U, 2U, 5U}) CHECK(read_file(file, threads) == report);
    }
  }
  // No tiles at all, and nothing but empty tiles.
  for (const ProfileReport& report :
       {ProfileReport{.clock_hz = 5}, ProfileReport{.clock_hz = 1, .tiles = {{}, {}}}}) {
    // There is less work here than threads, and no sample that could fill a chunk, yet the clock
    // and the number of empty tiles must still come back.
    const std::string file = scratch.write("empty.qprof", compact_bytes(report, 1));
    CHECK(read_file(file, 3) == report);
  }
}

TEST_CASE("the streaming JSON writer writes what write_profile writes") {
  const ProfileReport report = edge_report(1'330'000'000);
  std::ostringstream out;
  // The clock is given at the start because the tiles follow one by one and are not kept for
  // later. The text is compared byte for byte, so a different layout would fail even if it parsed
  // to the same profile.
  JsonProfileWriter writer(out, report.clock_hz);
  for (const TileProfile& tile : report.tiles) writer.add(tile);
  writer.finish();
  CHECK(out.str() == json_text(report));
}

TEST_CASE("texts that are not UTF-8 are refused before the tile is written") {
  ProfileReport report = edge_report(1);
  // Sample 3 is bad in its metadata and sample 5 in its kernel. A check that went through the
  // kernels first and the metadata afterwards would name sample 5, while the message has to name
  // the earlier sample.
  report.tiles[1].samples[3].step.metadata.push_back({.name = "bad", .value = "\xff"});
  report.tiles[1].samples[5].step.kernel = "\xff";
  // The bad tile is the second in the report but is called tile 0, because messages use the
  // physical tile number. The stream must stay empty, so the whole report is checked before even
  // the file header goes out.
  std::ostringstream out;
  // The first sample that holds one is named, whether its tile is taken alone or in a profile.
  CHECK_THROWS_WITH(write_compact_profile(out, report),
                    "tile 0, sample 3: the text is not valid UTF-8");
  CHECK(out.str().empty());
  CompactProfileWriter writer(out, 1);
  CHECK_THROWS_WITH(writer.add(report.tiles[1]), "tile 0, sample 3: the text is not valid UTF-8");
}

TEST_CASE("writers one after another write what each would write alone, at any level") {
  // Nothing of one writer's compression state may leak into the next one's bytes.
  const ProfileReport report = edge_report(9);
  std::vector<std::string> written;
  // Level 3 comes first and last with two other levels between, so state left over from them would
  // show as a difference between the first and last results. The comparison with level 19 shows
  // that the option does reach the compressor.
  for (const int level : {3, 19, 1, 3}) {
    std::ostringstream out;
    write_compact_profile(out, report, {.chunk_samples = 50, .compression_level = level});
    std::istringstream in(out.str());
    CHECK(read_profile(in, "stdin") == report);
    written.push_back(out.str());
  }
  CHECK(written[0] == written[3]);
  CHECK(written[0] != written[1]);
}

TEST_CASE("a refused tile leaves no trace: the writer goes on as if it had never been given") {
  const ProfileReport good = edge_report(1);
  ProfileReport bad_tile{.clock_hz = 1, .tiles = {good.tiles[1]}};
  // Its first samples bring new texts into the chunk before the bad one is met.
  bad_tile.tiles[0].samples[0].step.kernel = "only in the refused tile";
  bad_tile.tiles[0].samples[2].step.operation = "also only in the refused tile";
  // The value ends in \xc3, the first byte of a two-byte character whose second byte is absent. By
  // sample 6 the new texts of samples 0 and 2 have been met, so the writer has something to undo.
  bad_tile.tiles[0].samples[6].step.metadata.push_back({.name = "bad", .value = "a\xc3"});
  for (const std::size_t chunk_samples : {std::size_t{1}, std::size_t{50}, std::size_t{1} << 16}) {
    std::ostringstream out;
    CompactProfileWriter writer(out, good.clock_hz, {.chunk_samples = chunk_samples});
    // One good tile goes in first, so the refusal falls in the middle of a profile and the tile
    // already taken must survive it.
    writer.add(good.tiles[0]);
    CHECK_THROWS_WITH(writer.add(bad_tile.tiles[0]),
                      "tile 0, sample 6: the text is not valid UTF-8");
    for (std::size_t tile = 1; tile < good.tiles.size(); ++tile) writer.add(good.tiles[tile]);
    writer.finish();
    // Comparing the bytes is stricter than reading the profile back: a text left behind from the
    // refused tile would change the file even if no sample used it.
    CHECK(out.str() == compact_bytes(good, chunk_samples));
  }
}

TEST_CASE("JSON compressed with gzip or zstd is read directly; cut or damaged data is refused") {
  const Scratch scratch;
  const ProfileReport report = edge_report(77);
  const std::string text = json_text(report);
  // The last two inputs are two compressed pieces joined end to end, with the cut in the middle of
  // the JSON text. The reader has to carry on into the second piece and hand the parser one
  // continuous text. The file name is the same for both formats, so the content has to tell them
  // apart.
  for (const std::string& packed :
       {gzip(text), zstd(text), gzip(text.substr(0, 100)) + gzip(text.substr(100)),
        zstd(text.substr(0, 1000)) + zstd(text.substr(1000))}) {
    CHECK(load_profile(scratch.write("run.json.z", packed)) == report);
    std::istringstream in(packed);
    CHECK(read_profile(in, "stdin") == report);
  }
  for (const std::string& packed : {gzip(text), zstd(text)}) {
    const std::string cut = packed.substr(0, packed.size() / 2);
    CHECK_THROWS_WITH(load_profile(scratch.write("cut.json.z", cut)), Catch::Contains("cut short"));
    std::string damaged = packed;
    // The exclusive or with a nonzero value is sure to change the byte. What the decoder notices
    // first depends on the format, so just the type of the error is checked.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    CHECK_THROWS_AS(load_profile(scratch.write("damaged.json.z", damaged)), ProfileError);
  }
  // A valid compressed document that is not a valid profile names the place as JSON does.
  CHECK_THROWS_WITH(
      load_profile(scratch.write("bad.json.gz", gzip("{\"clock_hz\": -1, \"tiles\": []}"))),
      Catch::StartsWith(scratch.path.string()) && Catch::Contains("clock_hz"));
}

TEST_CASE("a chunk ruled out by its index is not read, and stands in with its summary") {
  const Scratch scratch;
  const ProfileReport report = edge_report(1);
  const std::string file = scratch.write("run.qprof", compact_bytes(report, 60));
  for (const unsigned threads : {1U, 3U}) {
    std::vector<ChunkSummary> skipped;
    // Returning true skips the chunk, so this keeps the chunks that list physical tile 3000 and
    // rules out the rest.
    const ProfileReport kept = read_file(file, threads, &skipped, [](const ChunkSummary& chunk) {
      return std::find(chunk.tiles.begin(), chunk.tiles.end(), 3000U) == chunk.tiles.end();
    });
    // Tile 3000 is position 5 in the report. Its 90 samples exceed the chunk limit of 60, yet it
    // arrives whole and without a neighbour: the limit does not split a tile.
    REQUIRE(kept.tiles.size() == 1);
    CHECK(kept.tiles[0] == report.tiles[5]);
    std::uint64_t tiles = 0;
    std::uint64_t samples = 0;
    for (const ChunkSummary& chunk : skipped) {
      tiles += chunk.tile_count;
      samples += chunk.sample_count;
      CHECK(chunk.texts_listed);
    }
    CHECK(tiles == report.tiles.size() - 1);
    // These are the samples of the other tiles, 400 of the 490; the 90 of tile 3000 are absent.
    // The summaries alone must account for them, since the skipped chunks are not decoded.
    CHECK(samples == 40 + 30 + 60 + 120 + 150);
  }
}

TEST_CASE("runs of chunks read apart give the profile's tiles in order; the index lists them") {
  const Scratch scratch;
  const ProfileReport report = edge_report(1);
  const std::string file = scratch.write("run.qprof", compact_bytes(report, 60));
  const std::optional<std::vector<ChunkSummary>> index = read_compact_index(file, "run.qprof");
  REQUIRE(index);
  // With at least three chunks, the cuts below include one where each of the three runs has
  // something to read.
  REQUIRE(index->size() >= 3);
  std::uint64_t indexed = 0;
  for (const ChunkSummary& chunk : *index) indexed += chunk.sample_count;
  std::uint64_t samples = 0;
  for (const TileProfile& tile : report.tiles) samples += tile.samples.size();
  CHECK(indexed == samples);

  // Reads the chunks from `first` up to but not including `end`, and appends their tiles to
  // `joined`. Because the end is left out, using one cut as the end of a range and the start of
  // the next neither loses nor repeats a chunk.
  const auto read_range = [&](std::uint64_t first, std::uint64_t end, ProfileReport& joined) {
    std::vector<std::unique_ptr<Collect>> runs;
    const StreamedProfile streamed =
        stream_profile(file, "run.qprof", {.threads = 2, .first_chunk = first, .end_chunk = end},
                       [&](std::size_t, std::uint64_t) -> TileRun& {
                         return *runs.emplace_back(std::make_unique<Collect>());
                       });
    std::uint64_t tiles = 0;
    for (auto& run : runs) {
      tiles += run->tiles.size();
      for (auto& tile : run->tiles) joined.tiles.push_back(std::move(tile));
    }
    // The count covers the range that was read, not the whole file.
    CHECK(streamed.tile_count == tiles);
  };
  // Every cut into three runs, empty ones and bounds past the last chunk among them.
  const std::uint64_t count = index->size();
  for (std::uint64_t first_cut = 0; first_cut <= count; ++first_cut) {
    for (std::uint64_t second_cut = first_cut; second_cut <= count; ++second_cut) {
      // The clock is set by hand because read_range collects tiles and leaves the clock aside.
      ProfileReport joined{.clock_hz = report.clock_hz};
      read_range(0, first_cut, joined);
      read_range(first_cut, second_cut, joined);
      // The last range ends beyond the final chunk, by 5 or at the largest number, and both must
      // mean the end of the file. When the second cut equals the count, the range also starts past
      // the last chunk and must give no tiles.
      read_range(second_cut, second_cut == count ? UINT64_MAX : count + 5, joined);
      CHECK(joined == report);
    }
  }

  // A JSON profile has no index and cannot be read by chunks.
  const std::string json = scratch.write("run.json", json_text(report));
  // A file of another format gives an empty result, while the file that does not exist, below, is
  // an error. Callers can tell the two apart.
  CHECK_FALSE(read_compact_index(json, "run.json"));
  // The callback has to return a reference that outlives the call, hence the static object,
  // although the read is expected to be refused.
  const auto open = [](std::size_t, std::uint64_t) -> TileRun& {
    static Collect ignored;
    return ignored;
  };
  CHECK_THROWS_AS(stream_profile(json, "run.json", {.first_chunk = 1}, open),
                  std::invalid_argument);
  CHECK_THROWS_AS(read_compact_index(scratch.path / "missing.qprof", "missing.qprof"),
                  ProfileError);
}

TEST_CASE("damage anywhere in a compact file is refused with one message naming the part") {
  const Scratch scratch;
  ProfileReport report = edge_report(3);
  // The first four tiles hold 0, 40, 0 and 30 samples. The file is kept small because the sections
  // below read it twice for each byte length and again for each bit.
  report.tiles.resize(4);
  const std::string bytes = compact_bytes(report, 20);
  // Catch runs the test body from the top for each section, so each one starts with undamaged
  // bytes and a fresh directory.
  SECTION("cut at every length") {
    for (std::size_t size = 1; size < bytes.size(); ++size) refusal(scratch, bytes.substr(0, size));
    CHECK(refusal(scratch, bytes.substr(0, 10)).find("header") != std::string::npos);
  }
  SECTION("every bit flipped") {
    // One bit is changed at a time: bit 13, for example, is byte 1 with the mask 1 << 5. Each flip
    // must be refused, so no byte of the file may lie outside the checks.
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      std::string damaged = bytes;
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
      refusal(scratch, damaged);
    }
  }
  SECTION("a chunk that says it is larger than the input, its header's checksum valid") {
    // Read in order, the chunk's bytes are taken as they arrive: the reader finds the end of
    // the input without first taking the gigabytes that the header claims.
    std::string forged = bytes.substr(0, compact::kHeaderSize + 16);
    forged.replace(compact::kHeaderSize + 4, 4, std::string("\xff\xff\xff\x7f", 4));
    // The checksum covers the chunk's header alone, so the file header in front of it is cut away
    // first. With it valid, the reader believes the size and has to find the problem in the data.
    compact::put_u32(forged, compact::crc32(std::string_view(forged).substr(compact::kHeaderSize)));
    // The forged part is exactly as long as the bytes it replaces, so its size is also the place
    // where the untouched rest of the file continues.
    forged += bytes.substr(forged.size());
    CHECK_THAT(refusal(scratch, forged), Catch::StartsWith("run.qprof: chunk 0: "));
    std::istringstream in(forged);
    CHECK_THROWS_WITH(read_profile(in, "run.qprof"),
                      "run.qprof: chunk 0: the input ends inside it: it is cut short");
  }
  SECTION("bytes after the end") {
    refusal(scratch, bytes + "x");
  }
  SECTION("a wrong magic and an unknown version") {
    std::string wrong = bytes;
    // The header's checksum no longer fits either, but the message has to speak of the magic
    // number, so that is looked at first.
    wrong[3] = 'X';
    CHECK(refusal(scratch, wrong) ==
          "run.qprof: header: the magic number is wrong: the file is damaged");
    // The last four bytes of the header are its checksum. It is dropped and computed again after
    // the version at offset 8 is changed, so the reader gets as far as judging the version instead
    // of stopping at the checksum.
    std::string version = bytes.substr(0, compact::kHeaderSize - 4);
    version[8] = 3;
    compact::put_u32(version, compact::crc32(version));
    version += bytes.substr(compact::kHeaderSize);
    CHECK(refusal(scratch, version) ==
          "run.qprof: header: format version 3 is unknown; this reader reads versions 1 and 2");
  }
  SECTION("an index that disagrees with its chunks") {
    // The index rewritten, with valid checksums, to say one chunk holds one sample more.
    std::vector<compact::IndexEntry> entries = index_entries(bytes);
    REQUIRE(entries.size() >= 2);
    // The index stays sound in itself, so nothing is wrong until chunk 1 is compared with its
    // entry. The error therefore names the chunk and not the index.
    entries[1].summary.sample_count += 1;
    std::string raw;
    compact::put_varint(raw, entries.size());
    for (const auto& entry : entries) compact::put_index_entry(raw, entry);
    CHECK_THAT(refusal(scratch, with_index(bytes, raw)),
               Catch::StartsWith("run.qprof: chunk 1: the index gives"));
  }
  SECTION("a number spelt longer than it needs") {
    // The chunk count, below 128, spelt in two bytes.
    const std::vector<compact::IndexEntry> entries = index_entries(bytes);
    // Below 128 the count fits in the seven value bits of one byte, which the two-byte spelling
    // below depends on.
    REQUIRE(entries.size() < 0x80);
    // The high bit says that another byte follows, and that byte adds nothing: a count of 3
    // becomes 0x83 0x00 instead of 0x03. Both would decode to 3, and the longer one is refused so
    // that a number has a single spelling.
    std::string raw{static_cast<char>(0x80 | entries.size()), '\0'};
    for (const auto& entry : entries) compact::put_index_entry(raw, entry);
    CHECK(refusal(scratch, with_index(bytes, raw)) ==
          "run.qprof: index: the chunk count holds a number not in its shortest form");
  }
}
