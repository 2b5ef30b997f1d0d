#include "working_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace quarn_profile::detail {

namespace {

constexpr std::size_t kFirstBlockValues = std::size_t{16} << 10;  // 64 KiB from the heap
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFirstRegionBytes = std::size_t{4} << 20;
constexpr std::size_t kLargestRegionBytes = std::size_t{128} << 20;

}  // namespace

WorkingMemory::~WorkingMemory() {
  for (const Mapping& mapping : mappings_) munmap(mapping.address, mapping.bytes);
}

std::uint32_t* WorkingMemory::allocate_values(std::size_t count) {
  if (static_cast<std::size_t>(end_ - next_) < count) add_region(count);
  std::uint32_t* block = next_;
  next_ += count;
  return block;
}

void WorkingMemory::add_region(std::size_t least_values) {
  if (!first_block_ && least_values <= kFirstBlockValues) {
    // Left uninitialised: every value is written before it is read.
    first_block_.reset(new std::uint32_t[kFirstBlockValues]);
    next_ = first_block_.get();
    end_ = next_ + kFirstBlockValues;
    return;
  }
  if (least_values > (SIZE_MAX - kHugePage) / sizeof(std::uint32_t)) throw std::bad_alloc();
  // Regions double, so that a large query maps few of them and a small one
  // little memory; only the pages written are ever backed.
  const std::size_t planned = std::max(next_region_values_ * sizeof(std::uint32_t), kFirstRegionBytes);
  const std::size_t wanted = std::max(planned, least_values * sizeof(std::uint32_t));
  next_region_values_ = std::min(planned * 2, kLargestRegionBytes) / sizeof(std::uint32_t);
  // One huge page more than needed, so that the region can start on a huge
  // page boundary.
  const std::size_t bytes = (wanted + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  mappings_.reserve(mappings_.size() + 1);  // so that recording the mapping cannot throw
  void* address =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  mappings_.push_back({address, bytes});
  const auto start = (reinterpret_cast<std::uintptr_t>(address) + kHugePage - 1) / kHugePage * kHugePage;
  // Without huge pages (an older kernel, or turned off) the region still works.
  madvise(reinterpret_cast<void*>(start), bytes - kHugePage, MADV_HUGEPAGE);
  next_ = reinterpret_cast<std::uint32_t*>(start);
  end_ = next_ + (bytes - kHugePage) / sizeof(std::uint32_t);
}

}  // namespace quarn_profile::detail
