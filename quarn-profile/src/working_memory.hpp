// WorkingMemory: the scratch memory of one query call, handed out in blocks
// that stay put until the call ends and are all released together.
//
//   WorkingMemory memory;
//   std::uint32_t* values = memory.allocate<std::uint32_t>(4096);  // uninitialised
//
// A query writes about four bytes per matching sample into fresh memory, and
// a first touch of a 4 KiB page costs far more than filling it. Beyond a small
// first block taken from the heap, the blocks come from regions mapped for
// transparent huge pages, which are faulted in 2 MiB at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace quarn_profile::detail {

// Asks the kernel to back the whole huge pages within [data, data + bytes)
// with huge pages when they are first touched: for large blocks about to be
// filled. Only a hint; it changes no content.
void advise_huge_pages(void* data, std::size_t bytes);

class WorkingMemory {
 public:
  WorkingMemory() = default;
  WorkingMemory(const WorkingMemory&) = delete;
  WorkingMemory& operator=(const WorkingMemory&) = delete;
  ~WorkingMemory();

  // Returns uninitialised room for `count` objects of a trivially copyable
  // and destructible type, valid until this object is destroyed. Throws
  // std::bad_alloc when no memory is left.
  template <typename T>
  T* allocate(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= kAlignment);
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_bytes(count * sizeof(T)));
  }

 private:
  struct Mapping {
    void* address = nullptr;
    std::size_t bytes = 0;
  };

  static constexpr std::size_t kAlignment = 16;

  void* allocate_bytes(std::size_t bytes);
  void add_region(std::size_t least_bytes);

  std::unique_ptr<std::byte[]> first_block_;  // from the heap, for small queries
  std::vector<Mapping> mappings_;             // every later region
  std::size_t next_region_bytes_ = 0;         // the size of the next mapped region
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
};

}  // namespace quarn_profile::detail
