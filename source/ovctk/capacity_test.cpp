#include "ovctk/capacity.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

// The containers' tests show the rule's ordinary steps; no container reaches
// its edge in a test: one and a half times the capacity is taken while it
// fits in 32 bits, up to the largest capacity, and not past it.
TEST(GrownCapacity, TakesOneAndAHalfTimesWhileItFitsIn32Bits) {
    const struct {
        uint32_t capacity, needed, grown;
    } cases[] = {
        {0xAAAAAAAAu, 0xAAAAAAABu, 0xFFFFFFFFu},
        {0xAAAAAAABu, 0xAAAAAAACu, 0xAAAAAAACu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(ovctk::grownCapacity(c.capacity, c.needed, 8), c.grown);
    }
}

}  // namespace
