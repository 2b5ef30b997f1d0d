#include "trace_time.hpp"

#include <charconv>

namespace quarn_pictures::detail {

std::uint64_t cycles_to_ns(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return cycles * 1000;
  __extension__ using Wide = unsigned __int128;
  // round(cycles * 1e9 / hz) half up is floor((2 * cycles * 1e9 + hz) / (2 * hz)).
  // cycles below 2^33 and 1e9 below 2^30 keep the numerator far below 2^128,
  // and the quotient, at most cycles * 1e9, below 2^64.
  const Wide numerator = Wide{cycles} * 2'000'000'000u + clock_hz;
  return static_cast<std::uint64_t>(numerator / (Wide{clock_hz} * 2));
}

MicrosText::MicrosText(std::uint64_t nanoseconds) {
  char* end = std::to_chars(text_, text_ + sizeof text_, nanoseconds / 1000).ptr;
  const auto fraction = static_cast<unsigned>(nanoseconds % 1000);
  *end++ = '.';
  *end++ = static_cast<char>('0' + fraction / 100);
  *end++ = static_cast<char>('0' + fraction / 10 % 10);
  *end++ = static_cast<char>('0' + fraction % 10);
  size_ = static_cast<std::size_t>(end - text_);
}

}  // namespace quarn_pictures::detail
