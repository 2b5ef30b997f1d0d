// Measures the number codings that the compact file could store its integer columns in, on the
// columns of a real profile file:
//
//   quarn-bench-codec FILE [CHUNK_SAMPLES]
//
// The profile is loaded as columns and each column turned into the numbers a chunk would store
// (starts as the gap after the tile's previous sample, or as the difference from its previous
// start; durations; phases, epochs and local indices as differences; kinds; text and metadata
// list numbers, here the loaded profile's pool numbers, which run higher than a chunk's own),
// chunk by chunk (65,536 samples by default). The codings: LEB128 varints (version 1 of the
// file), blocks of fixed width with each number's bytes side by side, the same blocks in byte
// planes (version 2), and StreamVByte when it is installed. Each coding writes every chunk's
// numbers and is timed decoding them back (the least of five passes); the bytes are also given
// after zstd at level 3, which the file applies to every chunk. One line a column and coding:
// bytes a value, bytes a value after zstd, decoding ns a value.
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_codec/byte_blocks.hpp"
#include "quarn_codec/varint.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_package/profile_json.hpp"

#if defined(QUARN_BENCH_STREAMVBYTE)
#include <streamvbyte.h>
#endif

namespace {

using quarn_package::detail::block_bytes_bound;
using quarn_package::detail::BlockFault;
using quarn_package::detail::decode_blocks;
using quarn_package::detail::encode_blocks;

// Folds a signed difference, held as an unsigned number, so that a small step either way becomes a
// small number: the arithmetic shift gives all ones for a negative value and zero otherwise. A
// difference of 1 becomes 2, while -1, held as 0xffffffff, becomes 0xfffffffe ^ 0xffffffff = 1.
// Without this a step back by one would need all four bytes.
std::uint32_t zigzag(std::uint32_t difference) {
  return (difference << 1U) ^
         static_cast<std::uint32_t>(static_cast<std::int32_t>(difference) >> 31);
}

// One inner vector for each chunk. The chunks of every column line up, since stored_columns adds a
// chunk and a row to all the columns together.
struct Column {
  std::string name;
  std::vector<std::vector<std::uint32_t>> chunks;
};

// The columns of the profile as a chunk would store them.
std::vector<Column> stored_columns(const quarn_package::ProfileColumns& profile,
                                   std::size_t chunk_samples) {
  // The order here must match the order of the values array below, which is joined to these names
  // by position alone.
  std::vector<Column> columns{
      {"start gaps", {}}, {"start differences", {}}, {"durations", {}}, {"phases", {}},
      {"epochs", {}},     {"local indices", {}},     {"kinds", {}},     {"operations", {}},
      {"kernels", {}},    {"metadata lists", {}}};
  // Starting at the limit makes the first tile open a chunk, so back() below has something to
  // return. A profile with no tiles leaves every column without chunks.
  std::size_t held = chunk_samples;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  // One below zero modulo 2^32, so that a first local index of 0 gives 0 - 0xffffffff - 1 = 0, the
  // same as any index that follows its predecessor directly.
  std::uint32_t local = 0xffffffffU;
  for (std::size_t index = 0; index < profile.tile_count(); ++index) {
    // Chunks are cut only between tiles, so a chunk can run past the limit. With a limit of 65,536
    // and tiles of 40,000 samples, the second tile still joins the first chunk (40,000 held), and
    // the third opens a new one (80,000 held).
    if (held >= chunk_samples) {
      for (Column& column : columns) column.chunks.emplace_back();
      held = 0;
      // The running values restart with each chunk, so that a chunk's differences depend on
      // nothing outside it. Within a chunk they carry on from one tile to the next.
      phase = 0;
      epoch = 0;
      local = 0xffffffffU;
    }
    const quarn_package::TileColumns tile = profile.tile(index);
    // Unlike phase, epoch and local index, the start coding begins afresh at each tile, so a
    // tile's first row stores its start in full, zigzagged, in both start columns.
    std::uint32_t previous_end = 0;
    std::uint32_t previous_start = 0;
    for (std::size_t row = 0; row < tile.size(); ++row) {
      // The subtractions wrap modulo 2^32, which keeps a duration right when the counter wraps
      // inside a sample: a start of 0xfffffff0 and an end of 0x10 give 32. The gap is zigzagged
      // because a start below the previous end would otherwise wrap to a huge number.
      const std::uint32_t values[] = {zigzag(tile.start_cycle[row] - previous_end),
                                      zigzag(tile.start_cycle[row] - previous_start),
                                      tile.end_cycle[row] - tile.start_cycle[row],
                                      zigzag(tile.phase[row] - phase),
                                      zigzag(tile.epoch[row] - epoch),
                                      zigzag(tile.local_index[row] - local - 1U),
                                      tile.kind[row],
                                      tile.operation[row],
                                      tile.kernel[row],
                                      tile.metadata[row]};
      for (std::size_t column = 0; column < columns.size(); ++column)
        columns[column].chunks.back().push_back(values[column]);
      // These move on only after the row's values are taken, because each difference is against
      // the row before.
      previous_end = tile.end_cycle[row];
      previous_start = tile.start_cycle[row];
      phase = tile.phase[row];
      epoch = tile.epoch[row];
      local = tile.local_index[row];
    }
    held += tile.size();
  }
  return columns;
}

// A coding is a pair of functions that must agree on the layout. The count of numbers is not
// handed over in the bytes, so decode needs the same count that encode was given.
struct Coding {
  std::string name;
  std::function<std::string(const std::vector<std::uint32_t>&)> encode;
  // Decodes `count` numbers into `out`; returns a checksum so that the work is kept.
  std::function<std::uint64_t(std::string_view, std::uint32_t*, std::size_t)> decode;
};

// Builds the table that main runs for every column. Each encoder reserves its largest output
// first, writes through a raw pointer and then trims the string to the bytes used.
std::vector<Coding> codings() {
  std::vector<Coding> all;
  all.push_back({"LEB128 varint",
                 [](const std::vector<std::uint32_t>& values) {
                   // A varint carries seven bits a byte, so 32 bits need at most five bytes.
                   std::string out(values.size() * 5, '\0');
                   char* at = out.data();
                   for (const std::uint32_t value : values)
                     at = quarn_package::detail::write_varint(at, value);
                   out.resize(static_cast<std::size_t>(at - out.data()));
                   return out;
                 },
                 [](std::string_view bytes, std::uint32_t* out, std::size_t count) {
                   for (std::size_t at = 0; at < count; ++at) {
                     // A byte below 0x80 has no continuation bit and is the whole value, so small
                     // numbers skip the call to the general reader.
                     if (!bytes.empty() && static_cast<unsigned char>(bytes.front()) < 0x80) {
                       out[at] = static_cast<unsigned char>(bytes.front());
                       bytes.remove_prefix(1);
                       continue;
                     }
                     // The reader works in 64 bits; the narrowing below loses nothing, since the
                     // encoder was given 32-bit numbers.
                     std::uint64_t value = 0;
                     if (quarn_package::detail::read_varint(bytes, value) !=
                         quarn_package::detail::VarintFault::None)
                       throw std::runtime_error("varint");
                     out[at] = static_cast<std::uint32_t>(value);
                   }
                   return std::uint64_t{out[count / 2]};
                 }});
  all.push_back(
      {"blocks, side by side",
       [](const std::vector<std::uint32_t>& values) {
         std::string out(block_bytes_bound(values.size()), '\0');
         char* at = out.data();
         for (std::size_t first = 0; first < values.size();
              first += quarn_package::detail::kBlockValues) {
           const std::size_t size =
               std::min<std::size_t>(quarn_package::detail::kBlockValues, values.size() - first);
           // The OR of a block has its highest set bit where the largest value has, so one width
           // computed from it fits every value. For 3 and 300 it is 303, which needs two bytes.
           std::uint32_t any = 0;
           for (std::size_t row = 0; row < size; ++row) any |= values[first + row];
           const unsigned width = quarn_package::detail::byte_width(any);
           *at++ = static_cast<char>(width);
           // Copies the low bytes of each value, which come first in memory on a little-endian
           // machine. The decoder's shifts expect that order too. A width of 0 copies nothing and
           // leaves just the header byte.
           for (std::size_t row = 0; row < size; ++row) {
             std::memcpy(at, &values[first + row], width);
             at += width;
           }
         }
         out.resize(static_cast<std::size_t>(at - out.data()));
         return out;
       },
       [](std::string_view bytes, std::uint32_t* out, std::size_t count) {
         const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
         for (std::size_t first = 0; first < count; first += quarn_package::detail::kBlockValues) {
           // Block sizes are worked out again from the count rather than stored, so the last block
           // is short in the same way as when it was written.
           const std::size_t size =
               std::min<std::size_t>(quarn_package::detail::kBlockValues, count - first);
           const unsigned width = *in++;
           std::uint32_t* to = out + first;
           // Choosing the width once a block keeps it constant inside each loop, rather than
           // testing it for every number.
           switch (width) {
             case 0:
               // A block of zeros has no bytes after its header, but the output must still be
               // written, since the buffer holds numbers from earlier decodes.
               std::fill(to, to + size, 0U);
               break;
             case 1:
               for (std::size_t row = 0; row < size; ++row) to[row] = in[row];
               break;
             case 2:
               // Puts the lower byte first: 0x2c and 0x01 give 44 + 256 = 300.
               for (std::size_t row = 0; row < size; ++row)
                 to[row] = std::uint32_t{in[2 * row]} | std::uint32_t{in[2 * row + 1]} << 8U;
               break;
             case 3:
               for (std::size_t row = 0; row < size; ++row)
                 to[row] = std::uint32_t{in[3 * row]} | std::uint32_t{in[3 * row + 1]} << 8U |
                           std::uint32_t{in[3 * row + 2]} << 16U;
               break;
             default:
               // Width 4 is a plain copy, as the values were stored whole.
               std::memcpy(to, in, size * 4);
               break;
           }
           in += size * width;
         }
         return std::uint64_t{out[count / 2]};
       }});
  all.push_back({"blocks, byte planes",
                 [](const std::vector<std::uint32_t>& values) {
                   std::string out(block_bytes_bound(values.size()), '\0');
                   // The encoder returns the position after its last byte, which gives the length
                   // to trim to.
                   char* end = encode_blocks(values.data(), values.size(), out.data());
                   out.resize(static_cast<std::size_t>(end - out.data()));
                   return out;
                 },
                 [](std::string_view bytes, std::uint32_t* out, std::size_t count) {
                   if (decode_blocks(bytes, out, count) != BlockFault::None)
                     throw std::runtime_error("blocks");
                   return std::uint64_t{out[count / 2]};
                 }});
#if defined(QUARN_BENCH_STREAMVBYTE)
  all.push_back({"StreamVByte (Debian)",
                 [](const std::vector<std::uint32_t>& values) {
                   // StreamVByte may write up to this bound, so the buffer must have that size
                   // before the call.
                   std::string out(
                       streamvbyte_max_compressedbytes(static_cast<std::uint32_t>(values.size())),
                       '\0');
                   const std::size_t size =
                       streamvbyte_encode(values.data(), static_cast<std::uint32_t>(values.size()),
                                          reinterpret_cast<std::uint8_t*>(out.data()));
                   out.resize(size);
                   return out;
                 },
                 [](std::string_view bytes, std::uint32_t* out, std::size_t count) {
                   // The library's return value is the number of bytes read, which is not used
                   // here; main compares the decoded numbers instead.
                   streamvbyte_decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), out,
                                      static_cast<std::uint32_t>(count));
                   return std::uint64_t{out[count / 2]};
                 }});
#endif
  return all;
}

// Compresses the bytes on their own and keeps only the size. The bound leaves room for input that
// does not shrink, and the context is reused between calls to spare its setup.
std::size_t zstd_size(std::string_view bytes, ZSTD_CCtx* context) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t size =
      ZSTD_compressCCtx(context, out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(size) != 0) throw std::runtime_error("zstd");
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quarn-bench-codec FILE [CHUNK_SAMPLES]\n");
    return 2;
  }
  try {
    // Text that is not a number makes stoull throw, which ends in the handler below with exit code
    // 1; a wrong number of arguments gives 2.
    const std::size_t chunk_samples = argc == 3 ? std::stoull(argv[2]) : 65536;
    const quarn_package::ProfileColumns profile = quarn_package::load_profile_columns(argv[1]);
    const std::vector<Column> columns = stored_columns(profile, chunk_samples);
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::printf("%-18s %-22s %10s %10s %10s\n", "column", "coding", "bytes/val", "zstd b/val",
                "ns/val");
    // Shared by all the decodes, so that once it has grown to the largest chunk no later pass pays
    // for an allocation.
    std::vector<std::uint32_t> out;
    for (const Column& column : columns) {
      for (const Coding& coding : codings()) {
        std::vector<std::string> encoded;
        std::size_t values = 0;
        std::size_t bytes = 0;
        std::size_t compressed = 0;
        // Encoding and compressing happen before the clock starts, so that only decoding is timed.
        for (const std::vector<std::uint32_t>& chunk : column.chunks) {
          encoded.push_back(coding.encode(chunk));
          values += chunk.size();
          bytes += encoded.back().size();
          compressed += zstd_size(encoded.back(), context);
        }
        // Larger than any real pass, so the first pass always replaces it.
        double best = 1e300;
        std::uint64_t checksum = 0;
        for (int pass = 0; pass < 5; ++pass) {
          const auto start = std::chrono::steady_clock::now();
          for (std::size_t chunk = 0; chunk < encoded.size(); ++chunk) {
            out.resize(column.chunks[chunk].size());
            checksum += coding.decode(encoded[chunk], out.data(), out.size());
            // The round trip is checked in the first pass alone. The comparison falls inside that
            // pass's time, but the least of five leaves the other four to set the figure.
            if (pass == 0 && out != column.chunks[chunk]) throw std::runtime_error("mismatch");
          }
          best = std::min(
              best,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Turns totals into figures a value: 131,072 bytes over 65,536 values print as 2.000. The
        // test avoids dividing by zero for a profile without samples.
        const auto per = [&](double figure) { return values == 0 ? 0.0 : figure / double(values); };
        // The checksum takes part in the output, at most as a trailing space, so the compiler
        // cannot drop the decodes as unused.
        std::printf("%-18s %-22s %10.3f %10.3f %10.3f%s\n", column.name.c_str(),
                    coding.name.c_str(), per(double(bytes)), per(double(compressed)),
                    per(best * 1e9), checksum == 1 ? " " : "");
      }
    }
    ZSTD_freeCCtx(context);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quarn-bench-codec: %s\n", error.what());
    return 1;
  }
  return 0;
}
