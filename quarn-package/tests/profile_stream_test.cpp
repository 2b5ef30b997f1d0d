// The streaming reader: the same report and the same message whatever the
// number of threads, the size of the read window and the size of a batch;
// runs and batches as the interface promises them.
#include "quarn_package/profile_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <catch2/catch.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compressed_text.hpp"
#include "quarn_package/profile_json.hpp"
#include "stream_reader.hpp"
#include "tile_batch.hpp"

namespace {

using quarn_package::ProfileReport;
using quarn_package::TileProfile;
using quarn_package::detail::ReadTuning;

// Keeps what a run receives, batch by batch; moves the tiles out, or copies
// them and leaves them in place for the reader to reuse.
class Run final : public quarn_package::RecordTileRun {
 public:
  explicit Run(bool move) : move_(move) {}
  void add(std::span<TileProfile> tiles) override {
    std::vector<TileProfile>& batch = batches.emplace_back();
    for (TileProfile& tile : tiles) batch.push_back(move_ ? std::move(tile) : tile);
  }
  std::vector<std::vector<TileProfile>> batches;

 private:
  bool move_;
};

struct Read {
  std::optional<ProfileReport> report;  // the runs' tiles in order, when the text is a profile
  std::string message;                  // the ProfileError's, when it is not
  std::vector<std::unique_ptr<Run>> runs;
};

struct Way {
  unsigned threads = 1;
  ReadTuning tuning;
  std::size_t batch_samples = std::size_t{1} << 16;
  bool move = true;
};

Read read(std::string_view text, const Way& way) {
  Read result;
  try {
    const quarn_package::StreamedProfile streamed = quarn_package::detail::stream_text(
        text, "test.json", {.threads = way.threads, .batch_samples = way.batch_samples},
        [&](std::size_t index, std::uint64_t) -> quarn_package::TileRun& {
          REQUIRE(index == result.runs.size());
          return *result.runs.emplace_back(std::make_unique<Run>(way.move));
        },
        way.tuning);
    ProfileReport report{.clock_hz = streamed.clock_hz};
    for (const auto& run : result.runs) {
      for (const auto& batch : run->batches)
        report.tiles.insert(report.tiles.end(), batch.begin(), batch.end());
    }
    std::uint64_t samples = 0;
    for (const TileProfile& tile : report.tiles) samples += tile.samples.size();
    CHECK(streamed.tile_count == report.tiles.size());
    CHECK(streamed.sample_count == samples);
    result.report = std::move(report);
  } catch (const quarn_package::ProfileError& error) {
    result.message = error.what();
  }
  return result;
}

// Every range as small as can be, so that each tile start is a split.
Way split(unsigned threads, std::size_t block_size, std::size_t batch_samples = 1) {
  return {.threads = threads,
          .tuning = {.parallel_from = 1, .block_size = block_size},
          .batch_samples = batch_samples};
}

std::string written(const ProfileReport& report) {
  std::ostringstream out;
  quarn_package::write_profile(out, report);
  return out.str();
}

// A report with the texts that take the reader's slower paths (escapes,
// multi-byte characters, texts longer than the 16 bytes scanned at a time,
// texts that look like a tile's start) and tiles enough to split.
ProfileReport varied_report() {
  ProfileReport report{.clock_hz = 18'446'744'073'709'551'615U};
  report.tiles.push_back({.physical_tile = 4'294'967'295U});
  report.tiles.push_back(
      {.physical_tile = 0,
       .samples = {{.step = {.local_index = 7,
                             .phase = 1,
                             .epoch = 2,
                             .operation = "layer/\"quoted\"\\back\tslash",
                             .kind = quarn_package::ProfileStepKind::Compute,
                             .kernel = "caf\xc3\xa9 \xf0\x9f\x98\x80",
                             .metadata = {{"name", ""},
                                          {"a name longer than sixteen bytes", "\x01\x1f"},
                                          {"name", "again"}}},
                    .start_cycle = 4'294'967'295U,
                    .end_cycle = 0},
                   {.step = {.phase = 0}, .start_cycle = 0, .end_cycle = 10}}});
  for (std::uint32_t tile = 1; tile < 8; ++tile) {
    auto& samples = report.tiles.emplace_back(TileProfile{.physical_tile = tile}).samples;
    for (std::uint32_t i = 0; i < tile % 4 + 1; ++i) {
      samples.push_back({.step = {.local_index = i,
                                  .phase = i / 2,
                                  .operation = "op",
                                  .kernel = "physical_tile",
                                  .metadata = {{"physical_tile", "{\"physical_tile\":"}}},
                         .start_cycle = i * 10,
                         .end_cycle = i * 10 + 5});
    }
  }
  return report;
}

TEST_CASE("every way of reading a profile gives the same report") {
  const std::string spaced =
      " \r\n{ \"clock_hz\" : 0 , \"tiles\" : [ { \"samples\" :\t[ { \"end_cycle\" : 9 , "
      "\"start_cycle\" : 1 ,"
      " \"step\" : {"
      " \"metadata\" : [ { \"value\" : \"v\" , \"name\" : \"n\" } , { \"name\" : \"only\" } ] ,"
      " \"kind\" : \"exchange\" , \"phase\" : 3 } } ] , \"physical_tile\" : 12 } ,\n"
      "  { \"physical_tile\" : 13 , \"samples\" : [ ] } ,\n  {\"physical_tile\":14,\"samples\":[]} "
      "] }\n\t ";
  const std::string texts[] = {
      written(varied_report()),
      written(ProfileReport{}),
      spaced,
      // Every escape, and keys written with escapes.
      R"({"clock\u005fhz":1,"tiles":[{"physical_tile":0,"samples":[{"step":{"phase":0,"kind":"comp\u0075te",)"
      R"("operation":"\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00","kernel":"a\u0041","metadata":[]},)"
      R"("start_cycle":0,"end_cycle":1}]},{"physical_tile":1,"samples":[]}]})",
      // The clock rate after the tiles, which keeps them until the end.
      R"({"tiles":[{"physical_tile":1,"samples":[]},{"physical_tile":2,"samples":[]}],"clock_hz":5})",
  };
  for (const std::string& text : texts) {
    INFO("input: " << text.substr(0, 300));
    const ProfileReport expected = quarn_package::parse_profile(text, "test.json");
    for (unsigned threads : {1u, 2u, 4u}) {
      for (std::size_t block :
           {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{1} << 16}) {
        for (std::size_t batch : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 16}) {
          for (bool move : {true, false}) {
            INFO("threads " << threads << ", window " << block << ", batch " << batch << ", move "
                            << move);
            Way way = split(threads, block, batch);
            way.move = move;
            const Read result = read(text, way);
            REQUIRE(result.message.empty());
            CHECK(*result.report == expected);
          }
        }
      }
    }
  }
  // The split path is taken: a range per thread.
  CHECK(read(texts[0], split(4, 64)).runs.size() == 4);
  // A document whose clock rate follows the tiles has one run.
  CHECK(read(texts[4], split(4, 64)).runs.size() == 1);
  // Without the small ranges, a small input is read on one thread.
  CHECK(read(texts[0], Way{.threads = 4}).runs.size() == 1);
}

TEST_CASE("a fault in a later range is named as one thread names it") {
  const std::string good = written(varied_report());
  // Replaces the first `from` on line `line` (from 1) of the good text.
  const auto with = [&](std::size_t line, std::string_view from, std::string_view to) {
    std::string text = good;
    std::size_t at = 0;
    for (std::size_t i = 1; i < line; ++i) at = text.find('\n', at) + 1;
    return text.replace(text.find(from, at), from.size(), to);
  };
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {with(38, "\"end_cycle\":35", "\"end_cycle\":4294967296"),
       "test.json: tiles[8].samples[3].end_cycle: 4294967296 does not fit in an unsigned 32-bit "
       "number"},
      {with(35, "\"kind\":\"exchange\"", "\"kind\":\"idle\""),
       "test.json: tiles[8].samples[0].step.kind: unknown kind \"idle\"; expected \"exchange\" or "
       "\"compute\""},
      {with(31, "\"epoch\":0,", "\"epoch\":0,,"),
       "test.json: line 31, column 46: expected a string key, found ','"},
      {with(29, "{\"physical_tile\":6", "{\"physical_tile\":6,\"physical_tile\":6"),
       "test.json: tiles[7]: duplicate key \"physical_tile\""},
      // A fault in a later range gives way to a fault of the whole
      // document: invalid UTF-8 anywhere, a document that is not closed.
      {with(38, "\"end_cycle\":35", "\"end_cycle\":-1") + "\xff",
       "test.json: line 41, column 1: invalid UTF-8 (byte 0xFF)"},
      {with(38, "\"end_cycle\":35", "\"end_cycle\":-1") + "]",
       "test.json: line 41, column 1: unexpected content after the JSON document"},
      // A tile's start inside a step: the range before it does not arrive
      // there at a tile's start.
      {with(32, "{\"local_index\"", "{\"physical_tile\":1,\"local_index\""),
       "test.json: tiles[7].samples[2].step: unknown key \"physical_tile\"; a step has the keys "
       "local_index, phase, "
       "epoch, operation, kind, kernel, metadata"},
  };
  for (const Case& bad : cases) {
    INFO("input: " << bad.text);
    CHECK(read(bad.text, Way{}).message == bad.message);
    // As many threads as there are tiles, so that every tile start is a split.
    for (std::size_t block : {std::size_t{2}, std::size_t{1} << 16}) {
      CHECK(read(bad.text, split(64, block)).message == bad.message);
    }
  }
}

// Every byte of a profile damaged in turn, read from a text split between
// threads and from a stream, which is read once and so named in one pass:
// many readings, so the thread sanitizer's run leaves this case out.
TEST_CASE("a damaged byte anywhere is named as one thread names it", "[damage]") {
  const std::string good = written(varied_report());
  // Each damage at every third byte, so that every byte meets two of them.
  const std::string_view damages[] = {"x", "\x01", "\"", "", "9", "\xc3"};
  for (std::size_t d = 0; d < std::size(damages); ++d) {
    for (std::size_t at = d % 3; at < good.size(); at += 3) {
      std::string text = good;
      text.replace(at, 1, damages[d]);
      const Read one = read(text, Way{});
      const Read split_up = read(text, split(3, 5));
      INFO("input: " << text);
      REQUIRE(split_up.message == one.message);
      if (one.report) CHECK(*split_up.report == *one.report);
      std::istringstream in(text);
      try {
        (void)quarn_package::read_profile(in, "test.json");
        CHECK(one.message.empty());
      } catch (const quarn_package::ProfileError& error) {
        CHECK(error.what() == one.message);
      }
    }
  }
}

// A damaged compressed frame gives one message however its bytes arrive: the
// decompressor's own error depends on how much input and room it is given at
// once, so the reader must not let the cut of the input choose it.
TEST_CASE("a damaged compressed profile is named alike, read whole or in pieces", "[damage]") {
  const std::string packed = quarn_test::zstd(written(varied_report()));
  std::vector<std::string> texts = {
      // A zstd frame whose one block claims more than the frame's content size.
      std::string("\x28\xb5\x2f\xfd\x20\x40\xd3\x33\x00\x32\x01\x96\x22\x22\x09\x99\xa5", 17)};
  for (std::size_t at = 4; at < packed.size(); at += 7) {
    std::string text = packed;
    text[at] = static_cast<char>(text[at] ^ 0x5a);
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    const Read one = read(text, Way{});
    INFO("damaged at one of " << text.size() << " bytes");
    for (const std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
      const Read split_up = read(text, split(3, block));
      CHECK(split_up.message == one.message);
      if (one.report && split_up.report) CHECK(*split_up.report == *one.report);
    }
    std::istringstream in(text);
    if (one.message.empty()) {
      CHECK(quarn_package::read_profile(in, "test.json") == *one.report);
    } else {
      CHECK_THROWS_WITH(quarn_package::read_profile(in, "test.json"), one.message);
    }
  }
}

TEST_CASE("runs open first and take their tiles in batches, in order") {
  const std::string text = written(varied_report());
  SECTION("a batch ends at the tile that reaches the batch size") {
    const Read result = read(text, Way{.batch_samples = 4});
    REQUIRE(result.runs.size() == 1);
    const auto& batches = result.runs[0]->batches;
    for (std::size_t i = 0; i < batches.size(); ++i) {
      std::size_t samples = 0;
      std::size_t before_last = 0;
      for (const TileProfile& tile : batches[i]) {
        before_last = samples;
        samples += std::max<std::size_t>(tile.samples.size(), 1);
      }
      CHECK(before_last < 4);
      if (i + 1 < batches.size()) CHECK(samples >= 4);
    }
  }
  SECTION("a tile larger than two batches is read into the list of the tile before") {
    // Freeing that list would have every such tile allocate and fault in its memory afresh.
    struct Sizes final : quarn_package::RecordTileRun {
      void add(std::span<TileProfile> tiles) override { sizes.push_back(tiles.size()); }
      std::vector<std::size_t> sizes;
    } run;
    quarn_package::detail::RecordBatch batch(4);
    batch.send_to(&run);
    for (int tile = 0; tile < 3; ++tile) {
      TileProfile& open = batch.open_tile();
      CHECK(open.samples.capacity() >= (tile == 0 ? 0U : 10U));
      open.samples.resize(10);
      batch.close_tile();
    }
    CHECK(run.sizes == std::vector<std::size_t>{1, 1, 1});
  }
  SECTION(
      "every run opens before a tile is handed out, and each run's calls come from one thread") {
    struct Logged final : quarn_package::RecordTileRun {
      Logged(std::vector<std::string>& log, std::mutex& lock) : log_(log), lock_(lock) {}
      // Runs on a reading thread: records, and leaves the checks to the test's thread.
      void add(std::span<TileProfile>) override {
        if (thread_ == std::thread::id()) thread_ = std::this_thread::get_id();
        if (thread_ != std::this_thread::get_id()) one_thread_ = false;
        const std::lock_guard<std::mutex> hold(lock_);
        log_.push_back("add");
      }
      std::vector<std::string>& log_;
      std::mutex& lock_;
      std::thread::id thread_;
      bool one_thread_ = true;
    };
    std::vector<std::string> log;
    std::mutex lock;
    std::vector<std::unique_ptr<Logged>> runs;
    quarn_package::detail::stream_text(
        text, "test.json", {.threads = 3, .batch_samples = 1},
        [&](std::size_t, std::uint64_t clock_hz) -> quarn_package::TileRun& {
          CHECK(clock_hz == 18'446'744'073'709'551'615U);
          log.push_back("open");
          return *runs.emplace_back(std::make_unique<Logged>(log, lock));
        },
        {.parallel_from = 1, .block_size = 16});
    REQUIRE(runs.size() == 3);
    CHECK(std::count(log.begin(), log.begin() + 3, "open") == 3);
    for (const auto& run : runs) CHECK(run->one_thread_);
  }
  SECTION("a run that throws stops the reading, and its exception comes out") {
    struct Refuses final : quarn_package::RecordTileRun {
      void add(std::span<TileProfile>) override { throw std::runtime_error("no room"); }
    };
    for (unsigned threads : {1u, 4u}) {
      std::vector<std::unique_ptr<Refuses>> runs;
      CHECK_THROWS_WITH(quarn_package::detail::stream_text(
                            text, "test.json", {.threads = threads, .batch_samples = 1},
                            [&](std::size_t, std::uint64_t) -> quarn_package::TileRun& {
                              return *runs.emplace_back(std::make_unique<Refuses>());
                            },
                            {.parallel_from = 1, .block_size = 16}),
                        "no room");
    }
  }
}

TEST_CASE("files and streams") {
  const std::string text = written(varied_report());
  const ProfileReport expected = quarn_package::parse_profile(text, "test.json");
  const auto path = std::filesystem::temp_directory_path() /
                    ("quarn-stream-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  SECTION("a file split between threads") {
    std::vector<std::unique_ptr<Run>> runs;
    quarn_package::detail::stream_file(path, "test.json", {.threads = 3},
                                       [&](std::size_t, std::uint64_t) -> quarn_package::TileRun& {
                                         return *runs.emplace_back(std::make_unique<Run>(true));
                                       },
                                       {.parallel_from = 1});
    REQUIRE(runs.size() == 3);
    ProfileReport report{.clock_hz = expected.clock_hz};
    for (const auto& run : runs) {
      for (const auto& batch : run->batches)
        report.tiles.insert(report.tiles.end(), batch.begin(), batch.end());
    }
    CHECK(report == expected);
  }
  SECTION("a file cut while it is read") {
    struct Cuts final : quarn_package::RecordTileRun {
      explicit Cuts(const std::filesystem::path& file) : file_(file) {}
      void add(std::span<TileProfile>) override { std::filesystem::resize_file(file_, 100); }
      const std::filesystem::path& file_;
    };
    Cuts cuts(path);
    CHECK_THROWS_MATCHES(
        quarn_package::detail::stream_file(
            path, "test.json", {.batch_samples = 1},
            [&](std::size_t, std::uint64_t) -> quarn_package::TileRun& { return cuts; },
            {.block_size = 64}),
        quarn_package::ProfileChanged,
        Catch::Message("test.json: cannot read: the file changed while it was read"));
  }
  SECTION("a stream is one run") {
    std::istringstream in(text);
    std::vector<std::unique_ptr<Run>> runs;
    quarn_package::stream_profile(in, "<stdin>", {.threads = 4},
                                  [&](std::size_t, std::uint64_t) -> quarn_package::TileRun& {
                                    return *runs.emplace_back(std::make_unique<Run>(true));
                                  });
    CHECK(runs.size() == 1);
  }
  std::filesystem::remove(path);
}

}  // namespace
