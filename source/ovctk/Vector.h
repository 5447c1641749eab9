// The growable buffers that carry UTF-16 units and raw bytes to and from the
// operating system's calls. Their operations report into a status instead of
// throwing: a count beyond 0x7FFFFFFF elements, a count that would exceed
// 32 bits or a failed allocation records memoryFull and leaves the vector as
// it was, and a status that already holds a failure makes every growing
// operation change nothing.
#pragma once

#include <ovtrelonmgr.h>

#include <cstdint>

namespace ovctk {

template <class Element>
class Vector {
public:
    // Empty, without storage.
    Vector() noexcept = default;
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    ~Vector() { release(); }

    // Shrinks to n elements, or grows to n elements by appending zeros.
    // Shrinking cannot fail.
    void resize(uint32_t n, Status* status);

    // Adds the elements [first, last) at the end; the range may lie in this
    // vector.
    void append(const Element* first, const Element* last, Status* status);

    // Releases the storage; the vector is then empty and without storage.
    void release() noexcept;

    // The storage, or null without storage.
    Element* data() noexcept { return data_; }
    const Element* data() const noexcept { return data_; }
    const Element* begin() const noexcept { return data_; }
    const Element* end() const noexcept { return data_ + count_; }
    uint32_t capacity() const noexcept { return capacity_; }
    uint32_t count() const noexcept { return count_; }

private:
    // Makes room for needed elements: the first growth gives at least 8, later
    // ones the largest of needed, 8 and one and a half times the capacity.
    // Returns false when it could not.
    bool reserve(uint32_t needed, Status* status);

    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    Element* data_ = nullptr;
};

extern template class Vector<char16_t>;
extern template class Vector<char>;

}  // namespace ovctk

// UTF-16 units.
using WideVector = ovctk::Vector<char16_t>;
// Raw bytes.
using ByteVector = ovctk::Vector<char>;
