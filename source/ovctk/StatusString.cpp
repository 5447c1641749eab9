/*
 * Keeps a growable byte string in one heap block that it owns, with a NUL after the last byte.
 * Operations that may need room go through reserve, which reports failure in the caller's Status
 * and refuses to work when that already holds one. The capacity leaves out the terminator, so a
 * block is one byte larger. Growing moves the bytes to a new block, so the editing methods take
 * care of sources and positions that point into the old one.
 */
#include "ovctk/StatusString.h"

#include "err/Heap.h"
#include "err/Status.h"
#include "ovctk/capacity.h"
#include "ovctk/err/Allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kFirstCapacity = 127;
// As a capacity this value is refused by reserve, since adding the terminator's byte would wrap to
// 0 in 32 bits.
constexpr uint32_t kMaxLength = 0xFFFFFFFFu;

// The length after adding count bytes to length, or false when it would
// exceed 32 bits.
bool grownLength(uint32_t length, size_t count, uint32_t* result) {
    // Subtracting from the limit cannot overflow as the sum could. With a length of 0xFFFFFFF0
    // there is room for 15 more bytes, and 16 are refused.
    if (count > kMaxLength - length) return false;
    *result = length + static_cast<uint32_t>(count);
    return true;
}

}  // namespace

StatusString::StatusString(const char* first, const char* last, Status* status) {
    const size_t count = static_cast<size_t>(last - first);
    if (count > kMaxLength) {
        recordMemoryFull(status);
        return;
    }
    // On failure data_ stays null, which is how assign recognises a failed copy. An empty range
    // still gets a block holding just the terminator.
    if (!reserve(static_cast<uint32_t>(count), status)) return;
    // An empty range may be null (the data of a string without storage).
    if (count != 0) std::memcpy(data_, first, count);
    data_[count] = 0;
    length_ = static_cast<uint32_t>(count);
}

StatusString::StatusString(const char* text, uint32_t count, Status* status)
    : StatusString(text, text + count, status) {}

StatusString::StatusString(StatusString&& other) noexcept
    : data_(other.data_), capacity_(other.capacity_), length_(other.length_) {
    // The source gives up the block and becomes an empty string without storage, so the block
    // keeps a single owner.
    other.data_ = nullptr;
    other.capacity_ = 0;
    other.length_ = 0;
}

StatusString& StatusString::operator=(StatusString&& other) noexcept {
    // Without this test a self-move would release the block and then lose it.
    if (this != &other) {
        release();
        data_ = other.data_;
        capacity_ = other.capacity_;
        length_ = other.length_;
        other.data_ = nullptr;
        other.capacity_ = 0;
        other.length_ = 0;
    }
    return *this;
}

bool StatusString::holds(const char* pointer) const noexcept {
    if (data_ == nullptr) return false;
    // Compared as integers because the pointer may belong to an unrelated object. The end counts
    // as inside, so the terminator's position is included.
    const auto at = reinterpret_cast<uintptr_t>(pointer);
    const auto start = reinterpret_cast<uintptr_t>(data_);
    return at >= start && at <= start + length_;
}

bool StatusString::reserve(uint32_t n, Status* status) {
    if (err::holdsFailure(status)) return false;
    // The null test makes even reserve(0) allocate, so after success there is a block to write a
    // terminator to.
    if (data_ != nullptr && n <= capacity_) return true;
    const uint32_t capacity = ovctk::grownCapacity(capacity_, n, kFirstCapacity);
    if (capacity == kMaxLength) {
        recordMemoryFull(status);
        return false;
    }
    auto* block = static_cast<char*>(allocateOrReport(capacity + 1, status));
    if (block == nullptr) return false;
    if (data_ != nullptr) std::memcpy(block, data_, length_);
    block[length_] = 0;
    // Freed only after the bytes are copied, and a failed allocation never gets here, so the old
    // contents survive a failure. Pointers into the old block end here.
    err::releaseBlock(data_);
    data_ = block;
    capacity_ = capacity;
    return true;
}

void StatusString::append(const char* first, const char* last, Status* status) {
    const size_t count = static_cast<size_t>(last - first);
    uint32_t newLength;
    if (!grownLength(length_, count, &newLength)) {
        recordMemoryFull(status);
        return;
    }
    const char* const oldData = data_;
    // Must be asked before reserve, which may replace the block. A source at offset 1 of the old
    // data is then read from offset 1 of the new.
    const bool inside = holds(first);
    if (!reserve(newLength, status)) return;
    if (inside) first = data_ + (first - oldData);
    if (count != 0) std::memmove(data_ + length_, first, count);
    data_[newLength] = 0;
    length_ = newLength;
}

// The byte is a copy made for the call, so it stays valid even if it was read from this string.
void StatusString::append(char byte, Status* status) { append(&byte, &byte + 1, status); }

void StatusString::assign(const char* first, const char* last, Status* status) {
    if (err::holdsFailure(status)) return;
    const size_t count = static_cast<size_t>(last - first);
    if (capacity_ < count) {
        // Builds the copy in a separate string, so that a source inside the current block stays
        // readable and the old contents remain if it fails.
        StatusString replacement(first, last, status);
        if (replacement.data_ == nullptr) return;  // the copy failed
        *this = std::move(replacement);
    } else if (count == 0) {
        erase(data_, data_ + length_);
    } else {
        // The source may be part of this string and overlap the start, so memcpy would not do.
        std::memmove(data_, first, count);
        data_[count] = 0;
        length_ = static_cast<uint32_t>(count);
    }
}

void StatusString::assign(const char* text, uint32_t count, Status* status) {
    assign(text, text + count, status);
}

void StatusString::insert(const char* position, const char* first, const char* last,
                          Status* status) {
    // Kept as an offset because reserve may move the block that position points into. position
    // must lie between the start and the terminator.
    const size_t offset = data_ != nullptr ? static_cast<size_t>(position - data_) : 0;
    const size_t count = static_cast<size_t>(last - first);
    if (count == 0) return;
    uint32_t newLength;
    if (!grownLength(length_, count, &newLength)) {
        recordMemoryFull(status);
        return;
    }
    StatusString copy;
    // Bytes from this string are copied out first, since growing would free them and shifting the
    // tail could overwrite them.
    if (holds(first)) {
        copy.assign(first, last, status);
        if (copy.data_ == nullptr) return;  // the copy failed
        first = copy.data_;
    }
    if (!reserve(newLength, status)) return;
    // The extra byte carries the terminator along. Inserting 2 bytes at offset 1 of "abcd" moves 4
    // bytes, "bcd" and its NUL, from 1 to 3.
    std::memmove(data_ + offset + count, data_ + offset, length_ - offset + 1);
    std::memcpy(data_ + offset, first, count);
    length_ = newLength;
}

char* StatusString::erase(char* first, char* last) noexcept {
    if (data_ == nullptr) return first;
    const size_t offset = static_cast<size_t>(first - data_);
    if (offset >= length_) return first;
    size_t count = static_cast<size_t>(last - first);
    // A range that reaches past the end is cut to what is there, so last need not be exact.
    if (count > length_ - offset) count = length_ - offset;
    if (count == 0) return first;
    // Moves the tail with its terminator: erasing 2 bytes at offset 1 of "abcdef" moves 4 bytes.
    // The block and its capacity stay, so first remains a valid position.
    std::memmove(first, first + count, length_ - offset - count + 1);
    length_ -= static_cast<uint32_t>(count);
    return first;
}

uint32_t StatusString::find(char byte, uint32_t start) const noexcept {
    // Also covers a string without storage, whose length is 0. The search is bounded by the
    // length, so a NUL within the text can be found but the terminator cannot.
    if (start >= length_) return kNoPosition;
    const void* found =
        std::memchr(data_ + start, static_cast<unsigned char>(byte), length_ - start);
    return found != nullptr ? static_cast<uint32_t>(static_cast<const char*>(found) - data_)
                            : kNoPosition;
}

void StatusString::release() noexcept {
    err::releaseBlock(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}
