#include "ovctk/err/Allocator.h"

#include "err/ErrorDescription.h"
#include "err/Heap.h"
#include "err/Status.h"

void* allocateOrReport(size_t byteCount, Status* status) {
    if (err::holdsFailure(status)) return nullptr;
    void* block = err::allocateBlock(byteCount);
    if (block == nullptr) recordMemoryFull(status);
    return block;
}

void recordMemoryFull(Status* status) {
    err::beginFailure(status, overr::kMemoryFull, OVERR_HERE("ovctk/err/Allocator"));
}
