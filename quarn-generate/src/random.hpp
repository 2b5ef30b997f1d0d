// A small, fast pseudo-random generator with the same output on every
// platform: the standard library's distributions are implementation-defined,
// so every draw below is built from plain integer arithmetic.
#pragma once

#include <cstdint>

namespace quarn_generate::detail {

// splitmix64: one 64-bit state word, full period, good enough statistics for
// synthetic data, and cheap to seed one independent stream per tile.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
  }

  // A value in [0, bound) for a bound in [1, 2^32). The multiply-shift of the
  // top 32 bits avoids a division; its bias is far below anything visible.
  std::uint64_t below(std::uint64_t bound) { return ((next() >> 32U) * bound) >> 32U; }

  // True with probability numerator / denominator.
  bool chance(std::uint64_t numerator, std::uint64_t denominator) {
    return below(denominator) < numerator;
  }

 private:
  std::uint64_t state_;
};

// Derives an independent stream seed from a seed and a stream number.
inline std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) {
  Random mixer(seed ^ (stream * 0xd1b54a32d192ed03ULL));
  return mixer.next();
}

}  // namespace quarn_generate::detail
