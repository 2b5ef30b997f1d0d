// Heap tracking for the benchmarks: the benchmark executable replaces the
// global allocation functions so that a run can report the peak of the heap
// in use while a query ran, above what was in use before it.
//
//   const quarn_bench::HeapScope scope;
//   const auto answer = quarn_profile::query(report, question);
//   std::uint64_t bytes = scope.peak_bytes();
#pragma once

#include <cstdint>

namespace quarn_bench {

// Returns the bytes of heap currently allocated through operator new.
std::uint64_t heap_in_use();

// Marks the start of a measured region: resets the peak to the current use.
class HeapScope {
 public:
  HeapScope();

  // Returns the largest heap use since construction, minus the use at construction.
  std::uint64_t peak_bytes() const;

 private:
  std::uint64_t start_;
};

}  // namespace quarn_bench
