// Resident memory for the benchmarks: the peak of the memory a call touched,
// heap and mapped regions alike, read from the kernel's own accounting.
//
//   const quarn_bench::ResidentScope scope;
//   const auto answer = quarn_profile::query(report, question);
//   std::uint64_t bytes = scope.peak_growth_bytes();
#pragma once

#include <cstdint>

namespace quarn_bench {

// Marks the start of a measured region: hands the allocator's free memory back
// to the kernel, so that every page the region uses is counted, and resets the
// process's peak resident size.
class ResidentScope {
 public:
  ResidentScope();

  // Returns the peak resident size since construction minus the size at
  // construction, in bytes; 0 where the kernel does not report it.
  std::uint64_t peak_growth_bytes() const;

 private:
  std::uint64_t start_;
};

}  // namespace quarn_bench
