/*
 * Checks the profile generator by drawing profiles from fixed options and testing them as values,
 * as structure and as written bytes. Pinned fingerprints catch a change in the values, while the
 * structural tests walk neighbouring samples and compare cycle counters modulo 2^32. The later
 * tests draw the same options through the whole-profile call, the tile-by-tile callback and the
 * column callback, and expect equal tiles in equal order. The last test repeats the value and
 * structure checks for the named shapes, with bounds taken from the shape itself.
 */
#include "quarn_generate/generate.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_package/profile_compact.hpp"

namespace {

using quarn_package::ProfileStepKind;

// FNV-1a over every field, so that any change in the generated values shows.
struct Fingerprint {
  // The running state depends on the order of the calls, so adding the same fields in another
  // order gives another print.
  std::uint64_t value = 0xcbf29ce484222325ULL;
  // Takes the bytes lowest first by shifting, not from memory, so the host's byte order has no
  // effect. Every number feeds eight bytes, zeros included.
  void add(std::uint64_t number) {
    for (int byte = 0; byte < 8; ++byte) {
      value = (value ^ ((number >> (8 * byte)) & 0xffU)) * 0x100000001b3ULL;
    }
  }
  // The length goes in first and marks where the text ends: "ab" then "c" feeds other bytes than
  // "a" then "bc", though the letters are the same.
  void add(const std::string& text) {
    add(text.size());
    // The cast keeps bytes of 0x80 and above from being sign-extended where char is signed, which
    // would make the print depend on the platform.
    for (const char letter : text)
      value = (value ^ static_cast<unsigned char>(letter)) * 0x100000001b3ULL;
  }
};

// Walks tiles, samples and metadata in their stored order. The pinned values rest on this walk as
// much as on the generator: reordering or adding a field here changes them too.
std::uint64_t fingerprint(const quarn_package::ProfileReport& report) {
  Fingerprint print;
  print.add(report.clock_hz);
  for (const auto& tile : report.tiles) {
    print.add(tile.physical_tile);
    for (const auto& sample : tile.samples) {
      const auto& step = sample.step;
      // The 32-bit fields and the kind are widened so that one list holds them all and each feeds
      // eight bytes.
      for (std::uint64_t number :
           {std::uint64_t{step.local_index}, std::uint64_t{step.phase}, std::uint64_t{step.epoch},
            std::uint64_t{sample.start_cycle}, std::uint64_t{sample.end_cycle},
            static_cast<std::uint64_t>(step.kind)}) {
        print.add(number);
      }
      print.add(step.operation);
      print.add(step.kernel);
      for (const auto& entry : step.metadata) {
        print.add(entry.name);
        print.add(entry.value);
      }
    }
  }
  return print.value;
}

TEST_CASE("the same options give the same profile on every platform") {
  const quarn_generate::GenerateOptions options{.tiles = 8, .samples_per_tile = 300, .seed = 7};
  const auto report = quarn_generate::generate_profile(options);
  // A second call must match the first, which would fail if state were carried from one call to
  // the next.
  CHECK(report == quarn_generate::generate_profile(options));
  // Pinned: only integer arithmetic feeds the generator, so this value holds
  // for every compiler and standard library. A deliberate change of the
  // generator updates it.
  CHECK(fingerprint(report) == 0x8896566559fb6617ULL);
  // Only the seed differs here, so this shows that the seed reaches the generated values.
  CHECK_FALSE(report ==
              quarn_generate::generate_profile({.tiles = 8, .samples_per_tile = 300, .seed = 8}));
}

TEST_CASE("the profile has the requested shape") {
  const auto report = quarn_generate::generate_profile(
      {.tiles = 5, .samples_per_tile = 17, .seed = 3, .clock_hz = 1'500'000'000});
  CHECK(report.clock_hz == 1'500'000'000);
  REQUIRE(report.tiles.size() == 5);
  for (std::uint32_t index = 0; index < 5; ++index) {
    CHECK(report.tiles[index].physical_tile == index);
    CHECK(report.tiles[index].samples.size() == 17);
  }
  CHECK(quarn_generate::generate_profile({.tiles = 0}).tiles.empty());
  // Tiles without samples still appear in the report, unlike the case of zero tiles above.
  const auto empty = quarn_generate::generate_profile({.tiles = 2, .samples_per_tile = 0});
  CHECK(empty.tiles.size() == 2);
  CHECK(empty.tiles[1].samples.empty());
}

TEST_CASE("a tile alternates compute and exchange through rising phases and epochs") {
  const auto report =
      quarn_generate::generate_profile({.tiles = 64, .samples_per_tile = 400, .seed = 11});
  std::set<std::string> kernels;
  bool empty_compute_kernel = false;
  bool empty_exchange_kernel = false;
  std::uint64_t wrapping_tiles = 0;
  std::vector<std::uint32_t> durations;
  for (const auto& tile : report.tiles) {
    bool wraps = false;
    std::uint64_t timeline = 0;  // the tile's own time in 64 bits, never wrapping
    for (std::size_t index = 0; index < tile.samples.size(); ++index) {
      const auto& sample = tile.samples[index];
      const auto& step = sample.step;
      CHECK(step.kind == (index % 2 == 0 ? ProfileStepKind::Compute : ProfileStepKind::Exchange));
      REQUIRE(step.metadata.size() >= 1);
      REQUIRE(step.metadata.size() <= 3);
      CHECK(step.metadata.front().name == "block");
      // The first metadata entry repeats the phase as decimal text, so phase 12 has the value
      // "12".
      CHECK(step.metadata.front().value == std::to_string(step.phase));
      if (index > 0) {
        const auto& before = tile.samples[index - 1].step;
        // Phases rise within an epoch; a new epoch starts again from phase 0.
        const bool same_phase = step.epoch == before.epoch && step.phase == before.phase;
        const bool next_phase = step.epoch == before.epoch && step.phase == before.phase + 1;
        const bool next_epoch = step.epoch == before.epoch + 1 && step.phase == 0;
        // An odd index is an exchange and must share the phase and epoch of the compute before it.
        // An even index opens a new phase: after samples 4 and 5 in phase 2, sample 6 is in phase
        // 3, or in phase 0 of the next epoch.
        CHECK((index % 2 == 1 ? same_phase : (next_phase || next_epoch)));
        // Unsigned subtraction gives the true gap across a wrap: an end of 0xfffffff0 and a start
        // of 0x10 give 32. A start before the previous end would come out as a huge number and
        // fail the check.
        const std::uint32_t gap = sample.start_cycle - tile.samples[index - 1].end_cycle;
        CHECK(gap < 256);
        timeline += std::uint32_t(sample.start_cycle - tile.samples[index - 1].start_cycle);
        // A raw reading lower than the one before it means that the counter passed zero between
        // the two starts; the check after this block covers a wrap inside the sample.
        wraps = wraps || sample.start_cycle < tile.samples[index - 1].start_cycle;
      }
      wraps = wraps || sample.end_cycle < sample.start_cycle;
      const std::uint32_t duration = sample.end_cycle - sample.start_cycle;
      durations.push_back(duration);
      kernels.insert(step.kernel);
      empty_compute_kernel |= step.kernel.empty() && step.kind == ProfileStepKind::Compute;
      empty_exchange_kernel |= step.kernel.empty() && step.kind == ProfileStepKind::Exchange;
    }
    // From the first start to the last, a tile stays within one turn of the counter, so its starts
    // wrap at most once.
    CHECK(timeline < (std::uint64_t{1} << 32U));
    wrapping_tiles += wraps ? 1U : 0U;
  }
  CHECK(report.tiles.back().samples.back().step.epoch >= 2);
  CHECK(kernels.size() >= 20);
  CHECK(kernels.count("") == 1);
  CHECK(empty_compute_kernel);
  CHECK(empty_exchange_kernel);
  // Some tiles wrap past 2^32, most do not.
  CHECK(wrapping_tiles >= 4);
  CHECK(wrapping_tiles <= 32);
  // Long-tailed: the slowest samples are far beyond the typical ones.
  std::sort(durations.begin(), durations.end());
  // The middle element of the sorted list is the median: 64 tiles of 400 samples give 25,600
  // durations, and index 12,800 is compared with the last.
  CHECK(durations.back() > 50 * durations[durations.size() / 2]);
}

TEST_CASE("a large profile built on several threads equals one built tile by tile") {
  // Tile 0 does not depend on how many tiles follow it: one tile of this size
  // is built on the calling thread, two tiles on several.
  constexpr std::uint64_t samples = (1U << 19U) + 1;
  // 2^19 + 1 is 524,289 samples, so the two-tile profile below holds 1,048,578, just above 2^20.
  const auto alone =
      quarn_generate::generate_profile({.tiles = 1, .samples_per_tile = samples, .seed = 5});
  const auto together =
      quarn_generate::generate_profile({.tiles = 2, .samples_per_tile = samples, .seed = 5});
  REQUIRE(together.tiles.size() == 2);
  CHECK(together.tiles[0] == alone.tiles[0]);
  CHECK(together.tiles[1].physical_tile == 1);
  CHECK(together.tiles[1].samples.size() == samples);
}

TEST_CASE("tiles handed out one at a time are the tiles of the whole profile, in order") {
  // Small (one thread) and large enough for several threads and several windows of tiles.
  for (const quarn_generate::GenerateOptions& options :
       {quarn_generate::GenerateOptions{.tiles = 5, .samples_per_tile = 30, .seed = 3},
        quarn_generate::GenerateOptions{.tiles = 37, .samples_per_tile = 30000, .seed = 9},
        quarn_generate::GenerateOptions{.tiles = 40,
        .samples_per_tile = 300,
        .seed = 4,
        .shape = *quarn_generate::named_shape("adversarial")}}) {
    const quarn_package::ProfileReport whole = quarn_generate::generate_profile(options);
    std::size_t next = 0;
    quarn_generate::generate_tiles(options, [&](const quarn_package::TileProfile& tile) {
      REQUIRE(next < whole.tiles.size());
      // The callback's position in the sequence picks the tile to compare with, so a tile handed
      // out early, late or twice fails even if its content is right.
      CHECK(tile == whole.tiles[next++]);
    });
    // The callback can notice only surplus or wrong tiles; this catches a sequence that stops
    // early.
    CHECK(next == whole.tiles.size());
  }
}

TEST_CASE("tiles drawn as columns are the tiles drawn as records, and write the same bytes") {
  // Every shape, one thread and several, one window of tiles and several.
  for (const quarn_generate::GenerateOptions& options :
       {quarn_generate::GenerateOptions{.tiles = 5, .samples_per_tile = 30, .seed = 3},
        quarn_generate::GenerateOptions{.tiles = 37, .samples_per_tile = 30000, .seed = 9},
        quarn_generate::GenerateOptions{.tiles = 40,
        .samples_per_tile = 300,
        .seed = 4,
        .shape = *quarn_generate::named_shape("adversarial")},
        quarn_generate::GenerateOptions{.tiles = 13,
        .samples_per_tile = 900,
        .seed = 6,
        .clock_hz = 0,
        .shape = *quarn_generate::named_shape("realistic")}}) {
    CAPTURE(options.tiles, options.samples_per_tile);
    std::vector<quarn_package::TileProfile> records;
    std::ostringstream from_records;
    quarn_package::CompactProfileWriter record_writer(from_records, options.clock_hz);
    // One pass both keeps the records and writes them, so the bytes and the records compared below
    // come from the same draw.
    quarn_generate::generate_tiles(options, [&](const quarn_package::TileProfile& tile) {
      records.push_back(tile);
      record_writer.add(tile);
    });
    record_writer.finish();

    std::size_t next = 0;
    std::ostringstream from_columns;
    quarn_package::CompactProfileWriter column_writer(from_columns, options.clock_hz);
    quarn_generate::generate_tile_columns(options, [&](const quarn_package::ProfileColumns& tile) {
      CHECK(tile.clock_hz() == options.clock_hz);
      // Each call hands over one tile as columns; turning it back into records allows a
      // field-by-field comparison with the first pass.
      const quarn_package::ProfileReport drawn = quarn_package::to_records(tile);
      REQUIRE(drawn.tiles.size() == 1);
      REQUIRE(next < records.size());
      CHECK(drawn.tiles[0] == records[next++]);
      column_writer.add(tile);
    });
    column_writer.finish();
    CHECK(next == records.size());
    // Compared only after both writers have finished, so whatever finish() writes is part of the
    // comparison.
    CHECK(from_columns.str() == from_records.str());
  }
}

TEST_CASE("named shapes: short is the default, others draw long names, ranges and phase orders") {
  REQUIRE(quarn_generate::named_shape("short") == quarn_generate::ShapeOptions{});
  // Names are matched by exact case, and an unknown or empty name yields no shape, which is why
  // the other tests can dereference the result for known names.
  CHECK_FALSE(quarn_generate::named_shape("Short"));
  CHECK_FALSE(quarn_generate::named_shape(""));

  struct Expected {
    const char* name;
    std::uint64_t print;  // pinned as for the default shape
    std::uint64_t least_distinct_kernels;
    // Whether the tiles run their phases in one common order; it also selects the neighbour
    // comparison below.
    bool same_phase_order;
  };
  for (const Expected& expected : {Expected{"realistic", 0xe0bc1b4275932f17ULL, 20, true},
                                   Expected{"adversarial", 0xb8f05d9d05420830ULL, 2000, false}}) {
    INFO(expected.name);
    const quarn_generate::GenerateOptions options{
        .tiles = 96,
        .samples_per_tile = 1200,
        .seed = 7,
        .shape = *quarn_generate::named_shape(expected.name)};
    const auto report = quarn_generate::generate_profile(options);
    CHECK(report == quarn_generate::generate_profile(options));
    CHECK(fingerprint(report) == expected.print);
    const auto& shape = options.shape;

    std::set<std::string> kernels;
    std::uint64_t names = 0;
    std::uint64_t long_names = 0;
    std::uint64_t without_metadata = 0;
    std::uint64_t wrapping_tiles = 0;
    std::uint32_t phases = 0;
    for (const auto& tile : report.tiles) {
      REQUIRE(tile.samples.size() == 1200);
      bool wraps = false;
      for (std::size_t index = 0; index < tile.samples.size(); ++index) {
        const auto& sample = tile.samples[index];
        const auto& step = sample.step;
        CHECK(step.kind == (index % 2 == 0 ? ProfileStepKind::Compute : ProfileStepKind::Exchange));
        for (const std::string* text : {&step.kernel, &step.operation}) {
          // An empty text is allowed whatever the shape's minimum length, so it is left out of the
          // length checks and of the share of long names.
          if (text->empty()) continue;
          ++names;
          long_names += text->size() > 16 ? 1U : 0U;
          CHECK(text->size() >= shape.name_min_bytes);
          CHECK(text->size() <= shape.name_max_bytes);
        }
        CHECK(step.metadata.size() >= shape.metadata_min);
        CHECK(step.metadata.size() <= shape.metadata_max);
        without_metadata += step.metadata.empty() ? 1U : 0U;
        kernels.insert(step.kernel);
        // Phases count from 0, so the highest one seen plus one is the number of phases: a highest
        // phase of 11 means 12.
        phases = std::max(phases, step.phase + 1);
        wraps = wraps || sample.end_cycle < sample.start_cycle ||
                (index > 0 && sample.start_cycle < tile.samples[index - 1].start_cycle);
      }
      wrapping_tiles += wraps ? 1U : 0U;
    }
    CHECK(phases >= shape.phases_min);
    CHECK(phases <= shape.phases_max);
    CHECK(long_names * 2 > names);
    CHECK(kernels.size() >= expected.least_distinct_kernels);
    CHECK(wrapping_tiles >= 4);
    // Holds in both directions: steps without metadata must occur when the minimum is 0, and must
    // not occur otherwise.
    CHECK((without_metadata > 0) == (shape.metadata_min == 0));

    // Tiles of different ranges run different kernels at the same step; tiles
    // of one range the same ones. The phase order is the same on every tile
    // or differs between them.
    const auto& first = report.tiles.front().samples;
    const auto& neighbour = report.tiles[1].samples;
    // The first and last tiles stand for different ranges, the first two for the same one. All
    // have 1200 samples, as required above, so one index serves the three lists.
    const auto& far = report.tiles.back().samples;
    std::uint64_t different_kernels = 0;
    std::uint64_t different_phases = 0;
    for (std::size_t index = 0; index < first.size(); ++index) {
      different_kernels += first[index].step.kernel != far[index].step.kernel ? 1U : 0U;
      different_phases += first[index].step.phase != far[index].step.phase ? 1U : 0U;
      // Compares the steps, not the samples, so the cycle readings of the two tiles may differ.
      if (expected.same_phase_order) CHECK(first[index].step == neighbour[index].step);
    }
    // With 1200 samples, at least 301 positions must run another kernel; the rest may coincide.
    CHECK(different_kernels > first.size() / 4);
    CHECK((different_phases == 0) == expected.same_phase_order);
  }
}

}  // namespace
