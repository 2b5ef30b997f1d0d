// WorkingMemory: the scratch memory of one query call, handed out in blocks
// that stay put until the call ends and are all released together.
//
//   WorkingMemory memory;
//   std::uint32_t* values = memory.allocate_values(4096);  // uninitialised
//
// A query writes about four bytes per matching sample into fresh memory, and
// a first touch of a 4 KiB page costs far more than filling it. Beyond a small
// first block taken from the heap, the blocks come from regions mapped for
// transparent huge pages, which are faulted in 2 MiB at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn_profile::detail {

class WorkingMemory {
 public:
  WorkingMemory() = default;
  WorkingMemory(const WorkingMemory&) = delete;
  WorkingMemory& operator=(const WorkingMemory&) = delete;
  ~WorkingMemory();

  // Returns uninitialised room for `count` 32-bit values, valid until this
  // object is destroyed. Throws std::bad_alloc when no memory is left.
  std::uint32_t* allocate_values(std::size_t count);

 private:
  struct Mapping {
    void* address = nullptr;
    std::size_t bytes = 0;
  };

  void add_region(std::size_t least_values);

  std::unique_ptr<std::uint32_t[]> first_block_;  // from the heap, for small queries
  std::vector<Mapping> mappings_;                 // every later region
  std::size_t next_region_values_ = 0;            // the size of the next mapped region
  std::uint32_t* next_ = nullptr;
  std::uint32_t* end_ = nullptr;
};

}  // namespace quarn_profile::detail
