// The allocation countdown of the library's heap (err/Heap.h), for tests
// only: it is compiled into the objects that tests link (the internal
// library), never into the shipped one.
#pragma once

namespace err::testing {

// One countdown that every allocation of the library consults:
// allocateBlock, and in test programs that replace the global operator new,
// the C++ heap as well (through allocationFailureInjected). While the
// countdown is armed, the next count allocations succeed and then:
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

// The hooks of allocateBlock and releaseBlock: a block (null allowed) given
// out or taken back.
void blockGiven(const void* block) noexcept;
void blockTakenBack(const void* block) noexcept;

}  // namespace err::testing
