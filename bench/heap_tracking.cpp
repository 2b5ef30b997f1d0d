// Replaces the global operator new and delete of the benchmark executable with
// ones that keep a count of the bytes in use and of its peak. The sizes come
// from malloc_usable_size, so that unsized deletes are counted as well.
#include "heap_tracking.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

// The benchmarks run on one thread; plain counters keep the hot path free of
// atomics.
std::uint64_t in_use = 0;
std::uint64_t peak = 0;

void* allocate(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  in_use += malloc_usable_size(pointer);
  if (in_use > peak) peak = in_use;
  return pointer;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  in_use -= malloc_usable_size(pointer);
  std::free(pointer);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* pointer) noexcept {
  release(pointer);
}
void operator delete[](void* pointer) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer);
}

namespace quarn_bench {

std::uint64_t heap_in_use() {
  return in_use;
}

HeapScope::HeapScope() : start_(in_use) {
  peak = in_use;
}

std::uint64_t HeapScope::peak_bytes() const {
  return peak - start_;
}

}  // namespace quarn_bench
