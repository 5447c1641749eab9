#include "err/Heap.h"

#include <cstdlib>

// In the objects that tests link, every block passes the allocation
// countdown.
#ifdef OVTRELON_TEST_HOOKS
#include "err/Heap_testing.h"
#endif

void* err::allocateBlock(size_t byteCount) noexcept {
#ifdef OVTRELON_TEST_HOOKS
    if (testing::allocationFailureInjected()) return nullptr;
    void* block = std::malloc(byteCount == 0 ? 1 : byteCount);
    testing::blockGiven(block);
    return block;
#else
    return std::malloc(byteCount == 0 ? 1 : byteCount);
#endif
}

void err::releaseBlock(void* block) noexcept {
#ifdef OVTRELON_TEST_HOOKS
    testing::blockTakenBack(block);
#endif
    std::free(block);
}
