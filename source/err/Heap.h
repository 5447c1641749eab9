// The library's heap, below every other part of it: every heap block of the
// status-reporting code and of its description buffers comes from
// allocateBlock, so that tests can make any one of them fail. It knows
// nothing of statuses; ovctk/err/Allocator turns a failed allocation into a
// reported memoryFull.
#pragma once

#include <cstddef>

namespace err {

// Returns a block of at least max(byteCount, 1) bytes from the runtime heap,
// or null when the heap is exhausted or the test switch below makes this
// allocation fail. Release it with releaseBlock.
void* allocateBlock(size_t byteCount) noexcept;

// Releases a block that allocateBlock gave; null is allowed.
void releaseBlock(void* block) noexcept;

namespace testing {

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

}  // namespace testing

}  // namespace err
