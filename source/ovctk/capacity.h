// The growth rule that the status-reporting containers share.
#pragma once

#include <cstdint>

namespace ovctk {

// The capacity that a container of capacity elements grows to when it must
// hold needed elements: the largest of needed, minimum and one and a half
// times capacity, the last only while it fits in 32 bits. The container
// checks the result against its own limit.
inline uint32_t grownCapacity(uint32_t capacity, uint32_t needed, uint32_t minimum) {
    uint32_t grown = needed > minimum ? needed : minimum;
    const uint32_t half = capacity / 2;
    if (half <= UINT32_MAX - capacity && capacity + half > grown) grown = capacity + half;
    return grown;
}

}  // namespace ovctk
