#include "ovctk/WideString.h"

#include "err/Heap.h"
#include "err/Status.h"
#include "ovctk/capacity.h"
#include "ovctk/err/Allocator.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kFirstCapacity = 127;
constexpr uint32_t kMaxUnits = 0x7FFFFFFF;

}  // namespace

void WideString::append(char16_t unit, Status* status) {
    if (length_ == UINT32_MAX) {
        recordMemoryFull(status);
        return;
    }
    const uint32_t needed = length_ + 1;
    if (needed > capacity_ || capacity_ == 0) {
        const uint32_t capacity = ovctk::grownCapacity(capacity_, needed, kFirstCapacity);
        if (capacity == UINT32_MAX || capacity + 1 > kMaxUnits) {
            recordMemoryFull(status);
            return;
        }
        auto* block = static_cast<char16_t*>(
            allocateOrReport((static_cast<size_t>(capacity) + 1) * sizeof(char16_t), status));
        if (block == nullptr) return;
        if (length_ != 0) std::memcpy(block, data_, length_ * sizeof(char16_t));
        block[length_] = 0;
        err::releaseBlock(data_);
        data_ = block;
        capacity_ = capacity;
    }
    if (err::holdsFailure(status)) return;
    data_[length_] = unit;
    data_[needed] = 0;
    length_ = needed;
}

void WideString::release() noexcept {
    err::releaseBlock(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}
