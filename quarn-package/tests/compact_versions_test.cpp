// The two versions of the compact file: files of version 1 (written by the writer before
// version 2, kept in tests/data) read as the same profile as their JSON and as the same
// profile written today, and refuse damage as before; and version 2's chunks refuse every kind
// of damaged block with a message that names the column.
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <catch2/catch.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_decoder.hpp"
#include "compact_chunk.hpp"
#include "compact_format.hpp"
#include "quarn_codec/byte_blocks.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"

namespace {

using namespace quarn_package;
namespace compact = quarn_package::detail::compact;

const std::filesystem::path kData = QUARN_PACKAGE_TEST_DATA;

std::string file_bytes(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

ProfileReport read_bytes(const std::string& bytes) {
  std::istringstream in(bytes);
  return read_profile(in, "run.qprof");
}

std::string refusal(const std::string& bytes) {
  try {
    read_bytes(bytes);
  } catch (const ProfileError& error) {
    return error.what();
  }
  FAIL("accepted: " << bytes.size() << " bytes");
  return {};
}

std::uint32_t version_of(const std::string& bytes) {
  return compact::get_u32(bytes.data() + 8);
}

// The raw bytes of a file's first chunk.
std::string first_chunk(const std::string& bytes) {
  const char* block = bytes.data() + compact::kHeaderSize;
  std::string raw(compact::get_u32(block + 8), '\0');
  REQUIRE(ZSTD_decompress(raw.data(), raw.size(), block + compact::kBlockHeaderSize,
                          compact::get_u32(block + 4)) == raw.size());
  return raw;
}

// A chunk of version 2 cut into its parts: everything before the columns, then the columns'
// bytes, so that a test can damage one part and put the chunk back together.
struct ChunkParts {
  std::string head;
  std::vector<std::string> columns;

  explicit ChunkParts(const std::string& raw) {
    compact::Cursor in(raw);
    std::uint64_t count = 0;
    std::uint64_t number = 0;
    std::string_view bytes;
    REQUIRE(in.varint(count));
    for (std::uint64_t tile = 0; tile < count; ++tile)
      REQUIRE((in.varint(number) && in.varint(number)));
    REQUIRE(in.varint(count));
    for (std::uint64_t text = 0; text < count; ++text)
      REQUIRE((in.varint(number) && in.bytes(number, bytes)));
    REQUIRE(in.varint(count));
    for (std::uint64_t list = 0; list < count; ++list) {
      std::uint64_t entries = 0;
      REQUIRE(in.varint(entries));
      for (std::uint64_t entry = 0; entry < 2 * entries; ++entry) REQUIRE(in.varint(number));
    }
    head = raw.substr(0, raw.size() - in.left());
    for (std::size_t column = 0; column < compact::kColumnCount; ++column) {
      REQUIRE((in.varint(number) && in.bytes(number, bytes)));
      columns.emplace_back(bytes);
    }
    REQUIRE(in.left() == 0);
  }

  // The chunk again; the last column's length said `lie` bytes longer than it is.
  std::string joined(std::size_t lie = 0) const {
    std::string raw = head;
    for (const std::string& column : columns) {
      compact::put_varint(raw, column.size() + (&column == &columns.back() ? lie : 0));
      raw += column;
    }
    return raw;
  }
};

std::string decode_problem(const std::string& raw) {
  compact::DecodedChunk chunk;
  ChunkSummary summary;
  return compact::decode_chunk(raw, kCompactVersion, 5, chunk, summary);
}

// A profile of a few tiles, each sample with a kernel and a metadata list of its own.
ProfileReport small_report() {
  ProfileReport report{.clock_hz = 1'000'000'000};
  const std::vector<std::string> kernels{"k0", "k1", "k2", "k3"};
  const std::vector<std::string> values{"0", "1", "2", "3", "4"};
  for (std::uint32_t tile = 0; tile < 3; ++tile) {
    TileProfile profile{.physical_tile = tile * 7};
    for (std::uint32_t index = 0; index < 150; ++index) {
      profile.samples.push_back(
          {.step = {.local_index = index,
                    .phase = index / 10,
                    .kind = index % 3 == 0 ? ProfileStepKind::Exchange : ProfileStepKind::Compute,
                    .kernel = kernels[index % 4],
                    .metadata = {{.name = "block", .value = values[index % 5]}}},
           .start_cycle = 1000 + index * 40,
           .end_cycle = 1000 + index * 40 + 30 + index % 7});
    }
    report.tiles.push_back(profile);
  }
  return report;
}

}  // namespace

TEST_CASE("files of version 1 read as the profile they were written from, as version 2 does") {
  for (const char* name : {"generated", "counter-wrap"}) {
    INFO(name);
    const std::string old_bytes = file_bytes(kData / (std::string(name) + ".v1.qprof"));
    REQUIRE(version_of(old_bytes) == kCompactVersion1);
    const ProfileReport expected =
        load_profile(std::filesystem::path(QUARN_EXAMPLES_DIR) / (std::string(name) + ".json"));
    CHECK(read_bytes(old_bytes) == expected);
    CHECK(to_records(load_profile_columns(kData / (std::string(name) + ".v1.qprof"))) == expected);
    std::ostringstream written;
    write_compact_profile(written, expected, {.chunk_samples = 3000});
    REQUIRE(version_of(written.str()) == kCompactVersion);
    CHECK(read_bytes(written.str()) == expected);
  }
}

TEST_CASE("damage to a file of version 1 is still refused with one message naming the part") {
  const std::string bytes = file_bytes(kData / "counter-wrap.v1.qprof");
  for (std::size_t size = 1; size < bytes.size(); ++size) {
    const std::string message = refusal(bytes.substr(0, size));
    CHECK(message.rfind("run.qprof: ", 0) == 0);
  }
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    std::string damaged = bytes;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    CHECK(refusal(damaged).rfind("run.qprof: ", 0) == 0);
  }
  std::string version = bytes.substr(0, compact::kHeaderSize - 4);
  version[8] = 3;
  compact::put_u32(version, compact::crc32(version));
  CHECK(refusal(version + bytes.substr(compact::kHeaderSize)) ==
        "run.qprof: header: format version 3 is unknown; this reader reads versions 1 and 2");
}

TEST_CASE("a chunk of version 2 with a damaged block is refused, naming the column") {
  std::ostringstream written;
  write_compact_profile(written, small_report());
  const std::string raw = first_chunk(written.str());
  REQUIRE(decode_problem(raw).empty());
  const ChunkParts parts(raw);
  enum { kDurations = compact::kDurations, kKinds = compact::kKinds, kKernels = compact::kKernels };
  REQUIRE(parts.columns[kDurations].size() > 2);

  struct Damage {
    const char* what;
    std::size_t column;
    std::function<void(std::string&)> change;
    const char* problem;
  };
  const std::vector<Damage> damages{
      {"a width byte above 4", kDurations, [](std::string& bytes) { bytes[0] = 5; },
       "the column of durations holds a block whose width byte is above 4"},
      {"a block cut short", kDurations, [](std::string& bytes) { bytes.pop_back(); },
       "the column of durations is cut short"},
      {"a byte after the last block", kDurations, [](std::string& bytes) { bytes += 'x'; },
       "the column of durations has bytes left over"},
      {"a block wider than its numbers", kKernels,
       [](std::string& bytes) {
         // Two blocks of kernel numbers, all below 256: two width bytes and one plane. The
         // first block is said to be two bytes wide, its second plane all zeros.
         REQUIRE(bytes.size() == 2 + 450);
         bytes[0] = 2;
         bytes.append(quarn_package::detail::kBlockValues, '\0');
       },
       "the column of kernels holds a block wider than its numbers need"},
      {"a text number past the dictionary", kKernels,
       [](std::string& bytes) { bytes[2] = static_cast<char>(200); },
       "the column of kernels refers past the dictionary"},
      {"a kind of 2", kKinds, [](std::string& bytes) { bytes[3] = 2; },
       "the column of kinds holds a kind other than 0 or 1"},
      {"a kind missing", kKinds, [](std::string& bytes) { bytes.pop_back(); },
       "the column of kinds holds 449 bytes for 450 samples"},
  };
  for (const Damage& damage : damages) {
    INFO(damage.what);
    ChunkParts damaged = parts;
    damage.change(damaged.columns[damage.column]);
    CHECK(decode_problem(damaged.joined()) == damage.problem);
  }

  // Lengths that lie: a column's length past the chunk's end, and a tile list that counts more
  // samples than the chunk holds bytes.
  CHECK(decode_problem(parts.joined(1)) == "the column of metadata is cut short");
  std::string counted = raw;
  // The first tile's sample count (150: two bytes after its one-byte tile number, 0).
  REQUIRE(counted.substr(0, 4) == std::string("\x03\x00\x96\x01", 4));
  counted.replace(2, 2, std::string("\xff\xff\xff\x0f", 4));
  CHECK(decode_problem(counted) == "the tile list counts more samples than the chunk can hold");
}
