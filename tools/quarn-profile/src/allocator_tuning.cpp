#include "allocator_tuning.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quarn_cli {

void tune_allocator() noexcept {
#if defined(__GLIBC__)
  constexpr int heap_step = 64 << 20;
  // Either setting may be refused; malloc then keeps its defaults, which are
  // only slower.
  static_cast<void>(::mallopt(M_TOP_PAD, heap_step));
  static_cast<void>(::mallopt(M_TRIM_THRESHOLD, 2 * heap_step));
#endif
}

}  // namespace quarn_cli
