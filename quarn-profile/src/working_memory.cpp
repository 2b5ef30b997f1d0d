#include "working_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace quarn_profile::detail {

namespace {

constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;  // from the heap
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFirstRegionBytes = std::size_t{4} << 20;
constexpr std::size_t kLargestRegionBytes = std::size_t{128} << 20;

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  if (bytes < kHugePage || first > UINTPTR_MAX - bytes) return;
  const std::uintptr_t start = (first + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = (first + bytes) / kHugePage * kHugePage;
  if (start < end) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

WorkingMemory::~WorkingMemory() {
  for (const Mapping& mapping : mappings_) munmap(mapping.address, mapping.bytes);
}

void* WorkingMemory::allocate_bytes(std::size_t bytes) {
  if (bytes > SIZE_MAX - kAlignment) throw std::bad_alloc();
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (static_cast<std::size_t>(end_ - next_) < rounded) add_region(rounded);
  void* block = next_;
  next_ += rounded;
  return block;
}

void WorkingMemory::add_region(std::size_t least_bytes) {
  if (!first_block_ && least_bytes <= kFirstBlockBytes) {
    // Left uninitialised: every value is written before it is read.
    first_block_ = std::make_unique_for_overwrite<std::byte[]>(kFirstBlockBytes);
    next_ = first_block_.get();
    end_ = next_ + kFirstBlockBytes;
    return;
  }
  if (least_bytes > SIZE_MAX / 2 - kHugePage) throw std::bad_alloc();
  // Regions double, so that a large query maps few of them and a small one
  // little memory; only the pages written are ever backed.
  const std::size_t planned = std::max(next_region_bytes_, kFirstRegionBytes);
  const std::size_t wanted = std::max(planned, least_bytes);
  next_region_bytes_ = std::min(planned * 2, kLargestRegionBytes);
  // One huge page more than needed, so that the region can start on a huge
  // page boundary.
  const std::size_t bytes = (wanted + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  mappings_.reserve(mappings_.size() + 1);  // so that recording the mapping cannot throw
  void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  mappings_.push_back({address, bytes});
  const auto start =
      (reinterpret_cast<std::uintptr_t>(address) + kHugePage - 1) / kHugePage * kHugePage;
  // Without huge pages (an older kernel, or turned off) the region still works.
  madvise(reinterpret_cast<void*>(start), bytes - kHugePage, MADV_HUGEPAGE);
  next_ = reinterpret_cast<std::byte*>(start);
  end_ = next_ + (bytes - kHugePage);
}

}  // namespace quarn_profile::detail
