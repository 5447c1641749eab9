// The growable byte string whose operations report into a status instead of
// throwing. An operation given a status that already holds a failure changes
// nothing; an allocation that fails, or a length that would exceed 32 bits,
// records memoryFull (recordMemoryFull) and leaves the string as it was. A
// series of operations can therefore share one status that is looked at once
// at the end.
#pragma once

#include <ovtrelonmgr.h>

#include <cstdint>

class StatusString {
public:
    // What find returns when the byte does not occur.
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

    // Empty, without storage.
    StatusString() noexcept = default;
    // Holds the bytes [first, last). Always allocates (at least 127 bytes of
    // capacity); when that fails, or status already holds a failure, the
    // string is empty and without storage.
    StatusString(const char* first, const char* last, Status* status);
    // Holds the count bytes at text; as the range form.
    StatusString(const char* text, uint32_t count, Status* status);
    StatusString(StatusString&& other) noexcept;
    StatusString& operator=(StatusString&& other) noexcept;
    StatusString(const StatusString&) = delete;
    StatusString& operator=(const StatusString&) = delete;
    ~StatusString() { release(); }

    // The content becomes [first, last), which may lie in this string.
    void assign(const char* first, const char* last, Status* status);
    // The content becomes the count bytes at text, which may lie in this
    // string.
    void assign(const char* text, uint32_t count, Status* status);
    // Adds [first, last), which may lie in this string, at the end.
    void append(const char* first, const char* last, Status* status);
    // Adds one byte at the end.
    void append(char byte, Status* status);
    // Inserts [first, last), which may lie in this string, before position,
    // a pointer into this string (data() to data() + length()).
    void insert(const char* position, const char* first, const char* last, Status* status);
    // Removes [first, last), pointers into this string; a last beyond the end
    // removes up to the end. Returns first. Cannot fail.
    char* erase(char* first, char* last) noexcept;
    // The index of the first byte equal to byte at or after start, or
    // kNoPosition.
    uint32_t find(char byte, uint32_t start) const noexcept;
    // Makes the capacity at least n. A string without storage allocates,
    // also for n = 0. Growth is to the largest of n, 127 and one and a half
    // times the capacity. Returns whether the string has storage for n
    // bytes and status holds no failure.
    bool reserve(uint32_t n, Status* status);
    // Releases the storage; the string is then empty and without storage.
    void release() noexcept;

    // The storage, or null without storage. data()[length()] is 0 whenever
    // there is storage.
    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    // The text, terminated; "" without storage. Bytes may include zeros:
    // length() decides the content.
    const char* c_str() const noexcept { return data_ != nullptr ? data_ : ""; }
    uint32_t capacity() const noexcept { return capacity_; }
    uint32_t length() const noexcept { return length_; }

private:
    bool holds(const char* pointer) const noexcept;

    char* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
};
