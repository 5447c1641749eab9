/*
 * Grows, fills and releases the storage behind the wide and byte vectors. Both growing operations
 * go through reserve, which replaces the block and changes the members only once the allocation
 * has succeeded, so a failure leaves the old elements in place.
 */
#include "ovctk/Vector.h"

#include "err/Heap.h"
#include "err/Status.h"
#include "ovctk/capacity.h"
#include "ovctk/err/Allocator.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kFirstCapacity = 8;
constexpr uint32_t kMaxElements = 0x7FFFFFFF;

}  // namespace

template <class Element>
bool ovctk::Vector<Element>::reserve(uint32_t needed, Status* status) {
    if (err::holdsFailure(status)) return false;
    if (needed <= capacity_) return true;
    const uint32_t capacity = ovctk::grownCapacity(capacity_, needed, kFirstCapacity);
    // Tested after rounding up, so the limit applies to the capacity to be allocated, not just to
    // the count asked for.
    if (capacity > kMaxElements) {
        recordMemoryFull(status);
        return false;
    }
    auto* block = static_cast<Element*>(allocateOrReport(capacity * sizeof(Element), status));
    if (block == nullptr) return false;
    if (count_ != 0) std::memcpy(block, data_, count_ * sizeof(Element));
    err::releaseBlock(data_);
    data_ = block;
    capacity_ = capacity;
    return true;
}

template <class Element>
void ovctk::Vector<Element>::resize(uint32_t n, Status* status) {
    if (n <= count_) {
        count_ = n;
        return;
    }
    if (!reserve(n, status)) return;
    std::memset(data_ + count_, 0, (n - count_) * sizeof(Element));
    count_ = n;
}

template <class Element>
void ovctk::Vector<Element>::append(const Element* first, const Element* last, Status* status) {
    const size_t added = static_cast<size_t>(last - first);
    // Compared by subtraction so that the test itself cannot overflow: with 3 elements, at most
    // 0xFFFFFFFC more are accepted.
    if (added > UINT32_MAX - count_) {
        recordMemoryFull(status);
        return;
    }
    const auto needed = static_cast<uint32_t>(count_ + added);
    const bool inside = data_ != nullptr && first >= data_ && first <= data_ + count_;
    // reserve may release the block that first points into, so the place is kept as an offset and
    // turned back into a pointer afterwards.
    const size_t offset = inside ? static_cast<size_t>(first - data_) : 0;
    if (!reserve(needed, status)) return;
    if (inside) first = data_ + offset;
    if (added != 0) std::memmove(data_ + count_, first, added * sizeof(Element));
    count_ = needed;
}

template <class Element>
void ovctk::Vector<Element>::release() noexcept {
    err::releaseBlock(data_);
    data_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

// The member bodies are visible only here, so another element type needs its own instantiation.
template class ovctk::Vector<char16_t>;
template class ovctk::Vector<char>;
