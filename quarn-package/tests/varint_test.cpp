// The codec of numbers shared by the compact file and the partial query bytes.
#include "quarn_codec/varint.hpp"

#include <catch2/catch.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

using quarn_package::detail::read_varint;
using quarn_package::detail::VarintFault;
using quarn_package::detail::write_varint;

// Relies on write_varint returning the number of bytes it wrote; building the string from pointer
// and length keeps zero bytes, such as the one that spells 0.
std::string spelt(std::uint64_t value) {
  char bytes[quarn_package::detail::kMaxVarintBytes];
  return {bytes, write_varint(bytes, value)};
}

}  // namespace

TEST_CASE("numbers have one spelling: the shortest; others are refused with their fault") {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The values sit where the length changes at seven bits a byte: 127 fits in one byte and 128
  // needs two, 16,383 fits in two and 16,384 needs three.
  for (const std::uint64_t value :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{127}, std::uint64_t{128},
        std::uint64_t{16'383}, std::uint64_t{16'384}, std::uint64_t{0xffffffff}, kMax >> 1, kMax}) {
    std::string bytes = spelt(value);
    // Trailing bytes show that the reader stops at the number's end and moves the view past
    // exactly what it used.
    bytes += "tail";
    std::string_view rest = bytes;
    std::uint64_t read = 0;
    CHECK(read_varint(rest, read) == VarintFault::None);
    CHECK(read == value);
    CHECK(rest == "tail");
  }
  CHECK(spelt(kMax).size() == quarn_package::detail::kMaxVarintBytes);

  const struct {
    // Spellings holding a zero byte need an explicit length; as a plain literal, 80 00 would
    // shrink to 80 and test CutShort instead.
    std::string bytes;
    VarintFault fault;
  } refused[] = {
      {"", VarintFault::CutShort},
      {"\x80", VarintFault::CutShort},
      {"\xff\xff", VarintFault::CutShort},
      {std::string("\x80\x00", 2), VarintFault::NotShortest},
      {std::string("\x85\x80\x00", 3), VarintFault::NotShortest},
      // Ten bytes whose last holds more than the 64th bit.
      {std::string(9, '\xff') + "\x02", VarintFault::PastLimit},
      {std::string(10, '\xff') + "\x01", VarintFault::PastLimit},
  };
  for (const auto& [bytes, fault] : refused) {
    INFO("bytes: " << bytes.size());
    std::string_view rest = bytes;
    std::uint64_t read = 0;
    // Only the fault is checked; what a refusal leaves in rest and read is not pinned down here.
    CHECK(read_varint(rest, read) == fault);
  }
}
