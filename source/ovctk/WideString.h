// The 16-bit companion of StatusString: a growable, zero-terminated string
// of UTF-16 units whose operations report into a status instead of throwing.
#pragma once

#include <ovtrelonmgr.h>

#include <cstdint>

class WideString {
public:
    // Empty, without storage.
    WideString() noexcept = default;
    WideString(const WideString&) = delete;
    WideString& operator=(const WideString&) = delete;
    ~WideString() { release(); }

    // Adds one unit at the end and keeps the terminating zero unit after it.
    // The first growth gives a capacity of 127 units, later ones the largest
    // of the length needed, 127 and one and a half times the capacity;
    // storage for capacity + 1 units is allocated. A length that would
    // exceed 32 bits, a capacity of more than 0x7FFFFFFE units or a failed
    // allocation records memoryFull and leaves the string as it was; so does
    // a status that already holds a failure, without recording anything.
    void append(char16_t unit, Status* status);

    // Releases the storage; the string is then empty and without storage.
    void release() noexcept;

    // The storage, or null without storage.
    const char16_t* data() const noexcept { return data_; }
    // The zero-terminated text; a zero unit when there is no storage.
    const char16_t* c_str() const noexcept { return data_ != nullptr ? data_ : u""; }
    uint32_t capacity() const noexcept { return capacity_; }
    uint32_t length() const noexcept { return length_; }

private:
    char16_t* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;

    friend struct WideStringTestAccess;
};
