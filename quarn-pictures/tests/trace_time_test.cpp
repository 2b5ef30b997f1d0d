/*
 * These tests pin down the integer arithmetic that turns cycle counts into nanoseconds and
 * nanoseconds into the microsecond text of a trace. Expected values are exact, including those at
 * the edges of 32 and 64 bits.
 */
#include "trace_time.hpp"

#include <catch2/catch.hpp>

namespace {

using quarn_pictures::detail::cycles_to_ns;
using quarn_pictures::detail::MicrosText;

TEST_CASE("cycles convert to nanoseconds rounded half up") {
  struct Case {
    std::uint64_t cycles;
    std::uint64_t clock_hz;
    std::uint64_t nanoseconds;
  };
  // The third and fourth rows from the end hold the largest products: 8589934590 cycles at 1 Hz
  // give about 8.6e18 ns, which still fits in 64 unsigned bits.
  const Case cases[] = {
      {0, 1'000'000'000, 0},
      {20, 1'000'000'000, 20},
      {1, 1'330'000'000, 1},                        // 0.75 ns
      {2, 1'330'000'000, 2},                        // 1.504 ns
      {3, 2'000'000'000, 2},                        // 1.5 ns exactly
      {1, 3'000'000'000, 0},                        // 0.33 ns
      {133, 1'330'000'000, 100},                    // exact
      {7, 1'000'000, 7000},                         // slow clock
      {1, 1, 1'000'000'000},                        // one cycle per second
      {4294967295, 1, 4'294'967'295'000'000'000u},  // the largest offset, slowest clock
      {8589934590, 1, 8'589'934'590'000'000'000u},  // an offset plus a duration
      {4294967295, 18446744073709551615u, 0},       // a clock too fast for a nanosecond
      {4294967295, 1'330'000'000, 3'229'298'718},   // 3229298718.045
  };
  for (const Case& c : cases) {
    CAPTURE(c.cycles, c.clock_hz);
    CHECK(cycles_to_ns(c.cycles, c.clock_hz) == c.nanoseconds);
  }
}

TEST_CASE("at a clock rate of 0 one cycle is one microsecond") {
  // A rate of 0 must not reach a division, so the factor is fixed at 1000 ns per cycle.
  CHECK(cycles_to_ns(0, 0) == 0);
  CHECK(cycles_to_ns(1, 0) == 1000);
  CHECK(cycles_to_ns(4294967295, 0) == 4'294'967'295'000u);
}

TEST_CASE("nanoseconds are written as microseconds with three decimals") {
  CHECK(MicrosText(0).view() == "0.000");
  CHECK(MicrosText(1).view() == "0.001");
  CHECK(MicrosText(999).view() == "0.999");
  CHECK(MicrosText(1'234'567).view() == "1234.567");
  // The largest 64-bit value keeps all its digits here, which a conversion through a double would
  // not.
  CHECK(MicrosText(18446744073709551615u).view() == "18446744073709551.615");
}

}  // namespace
