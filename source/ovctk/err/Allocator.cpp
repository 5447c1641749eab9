#include "ovctk/err/Allocator.h"

#include "err/ErrorDescription.h"
#include "err/Status.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Successful allocations left before the test switch makes them fail;
// negative while the switch is off.
int64_t allocationsBeforeFailure = -1;

bool injectedFailure() {
    if (allocationsBeforeFailure < 0) return false;
    if (allocationsBeforeFailure == 0) return true;
    --allocationsBeforeFailure;
    return false;
}

}  // namespace

void* allocateOrReport(size_t byteCount, Status* status) {
    if (holdsFailure(status)) return nullptr;
    void* block = injectedFailure() ? nullptr : std::malloc(byteCount == 0 ? 1 : byteCount);
    if (block == nullptr) recordMemoryFull(status);
    return block;
}

void recordMemoryFull(Status* status) {
    beginFailure(status, overr::kMemoryFull, OVERR_HERE("ovctk/err/Allocator"));
}

namespace ovctk::testing {

void failAllocationsAfter(unsigned count) { allocationsBeforeFailure = count; }

void stopFailingAllocations() { allocationsBeforeFailure = -1; }

}  // namespace ovctk::testing
