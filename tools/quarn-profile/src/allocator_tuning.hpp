// The allocator settings the command runs with, set from inside the process
// so that it starts once and its children inherit nothing.
#pragma once

namespace quarn_cli {

// With glibc, makes malloc grow its heaps 64 MiB at a time rather than
// 128 KiB (M_TOP_PAD) and keep what it frees at a heap's top for the next
// batch of tiles (M_TRIM_THRESHOLD), so that reading a large profile does not
// fault in and hand back the same pages over and over. Elsewhere it does
// nothing. Call it first in main, before the heap has grown.
void tune_allocator() noexcept;

}  // namespace quarn_cli
