// The library's heap, below every other part of it: every heap block of the
// status-reporting code and of its description buffers comes from
// allocateBlock, so that tests can make any one of them fail. It knows
// nothing of statuses; ovctk/err/Allocator turns a failed allocation into a
// reported memoryFull.
#pragma once

#include <cstddef>

namespace err {

// Returns a block of at least max(byteCount, 1) bytes from the runtime heap,
// or null when the heap is exhausted or, in tests, the allocation countdown
// (err/Heap_testing.h) makes this allocation fail. Release it with
// releaseBlock.
void* allocateBlock(size_t byteCount) noexcept;

// Releases a block that allocateBlock gave; null is allowed.
void releaseBlock(void* block) noexcept;

}  // namespace err
