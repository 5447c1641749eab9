// The allocation countdown of the library's heap. Compiled only into the
// objects that tests link.
#include "err/Heap_testing.h"

#include <cstdint>

namespace {

// While armed, allocationsBeforeFailure successful allocations are left
// before one fails; it stays 0 afterwards when every later allocation
// fails, and becomes negative once the single failure is made.
bool armed = false;
bool failEveryLater = false;
int64_t allocationsBeforeFailure = -1;
unsigned failuresInjected = 0;
long blocksLive = 0;

void arm(unsigned count, bool everyLater) {
    armed = true;
    failEveryLater = everyLater;
    allocationsBeforeFailure = count;
    failuresInjected = 0;
    blocksLive = 0;
}

}  // namespace

namespace err::testing {

void failAllocationsAfter(unsigned count) { arm(count, true); }

void failOneAllocationAfter(unsigned count) { arm(count, false); }

void stopFailingAllocations() { armed = false; }

bool allocationFailureInjected() noexcept {
    if (!armed || allocationsBeforeFailure < 0) return false;
    if (allocationsBeforeFailure > 0) {
        --allocationsBeforeFailure;
        return false;
    }
    ++failuresInjected;
    if (!failEveryLater) allocationsBeforeFailure = -1;
    return true;
}

unsigned injectedFailures() { return failuresInjected; }

long liveBlocks() { return blocksLive; }

void blockGiven(const void* block) noexcept {
    if (armed && block != nullptr) ++blocksLive;
}

void blockTakenBack(const void* block) noexcept {
    if (armed && block != nullptr) --blocksLive;
}

}  // namespace err::testing
