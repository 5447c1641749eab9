// The allocation step that the status-reporting containers share: a failed
// allocation becomes memoryFull in the caller's status instead of an
// exception. Every heap block of the library's status-reporting code and of
// its description buffers comes from allocateBlock, so that tests can make
// any one of them fail.
#pragma once

#include "ovtrelonmgr.h"

#include <cstddef>

// Returns a block of at least max(byteCount, 1) bytes from the runtime heap,
// to be released with releaseBlock. Returns null, recording nothing, when
// status already holds a failure, and null with memoryFull recorded
// (recordMemoryFull) when the allocation fails.
void* allocateOrReport(size_t byteCount, Status* status);

// Records memoryFull (-52000) unless status already holds one, with the
// description {"error_constant":"ovplexerr_memoryFull",
// "file":"ovctk/err/Allocator","line":<line>,"component":"ovtrelon"}.
// Also used when a length or capacity would exceed what can be allocated.
void recordMemoryFull(Status* status);

// Returns a block of at least max(byteCount, 1) bytes from the runtime heap,
// or null when the heap is exhausted or the test switch below makes this
// allocation fail. Release it with releaseBlock.
void* allocateBlock(size_t byteCount) noexcept;

// Releases a block that allocateBlock gave; null is allowed.
void releaseBlock(void* block) noexcept;

namespace ovctk::testing {

// For tests only, never exported. One countdown that every allocation of
// the library consults: allocateBlock, and in test programs that replace the
// global operator new, the C++ heap as well (through
// allocationFailureInjected). While the countdown is armed, the next count
// allocations succeed and then:
//  - failAllocationsAfter: every later one fails, until
//    stopFailingAllocations;
//  - failOneAllocationAfter: the one after them fails and the later ones
//    succeed again.
// Arming resets the counts below. The switch is not synchronised: arm it
// only while a single thread uses the library.
void failAllocationsAfter(unsigned count);
void failOneAllocationAfter(unsigned count);
void stopFailingAllocations();

// Consumes one step of the countdown for an allocation about to be made and
// returns true when that allocation is to fail. Always false while the
// countdown is not armed.
bool allocationFailureInjected() noexcept;

// Allocations made to fail since the countdown was last armed.
unsigned injectedFailures();

// Blocks that allocateBlock gave while the countdown was armed, less the
// blocks that releaseBlock took back in that time (since the last arming).
long liveBlocks();

}  // namespace ovctk::testing
