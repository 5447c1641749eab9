#include "err/Status.h"

#include "err/Heap.h"

#include <cstring>

namespace {

constexpr char kEndMarker = 'J';
constexpr char kEmptyObject[] = "{}";

// The length of a buffer's text, never reading past its last byte even when
// a plug-in has written over the terminator.
uint32_t textLength(const char* json, uint32_t capacity) {
    return capacity == 0 ? 0 : static_cast<uint32_t>(strnlen(json, capacity - 1));
}

bool layOut(char* buffer, uint32_t capacity, const char* text, uint32_t length) {
    if (buffer == nullptr || capacity <= length + 1) return false;
    std::memmove(buffer, text, length);
    std::memset(buffer + length, 0, capacity - 1 - length);
    buffer[capacity - 1] = kEndMarker;
    return true;
}

uint32_t roundUpCapacity(uint32_t size) {
    if (size <= 512) return 512;
    uint32_t capacity = 1024;
    while (capacity < size) capacity *= 2;
    return capacity;
}

bool takesCode(const Status* destination, const Status* source) {
    return (destination->code == 0 && source->code != 0) ||
           (destination->code > 0 && source->code < 0);
}

void copyText(Status* destination, const char* text, uint32_t length) {
    if (length > 0x7FFFFFFDu) return;
    if (destination->capacity >= length + 2 || err::callReallocJson(destination, length + 2)) {
        layOut(destination->json, destination->capacity, text, length);
    }
}

}  // namespace

bool OVTRELON_CALL defaultReallocJson(Status* status, uint32_t size) {
    if (size == 0) {
        err::releaseBlock(status->json);
        status->json = nullptr;
        status->capacity = 0;
        return true;
    }
    if (size <= status->capacity) return true;
    if (size > 0x7FFFFFFFu) return false;
    const uint32_t capacity = roundUpCapacity(size);
    auto* buffer = static_cast<char*>(err::allocateBlock(capacity));
    if (buffer == nullptr) return false;
    if (status->json == nullptr) {
        layOut(buffer, capacity, kEmptyObject, 2);
    } else {
        layOut(buffer, capacity, status->json, textLength(status->json, status->capacity));
    }
    err::releaseBlock(status->json);
    status->json = buffer;
    status->capacity = capacity;
    return true;
}

bool layOutDescription(char* buffer, uint32_t capacity, const char* text) {
    return layOut(buffer, capacity, text, static_cast<uint32_t>(std::strlen(text)));
}

void initStatus(Status* status) {
    status->code = 0;
    status->capacity = 0;
    status->reallocJson = defaultReallocJson;
    status->json = nullptr;
}

void releaseStatus(Status* status) {
    if (status->json != nullptr) err::callReallocJson(status, 0);
}

void resetDescription(Status* status) {
    if (status->json == nullptr) return;
    if (status->capacity < 4 && !err::callReallocJson(status, 4)) return;
    layOutDescription(status->json, status->capacity, kEmptyObject);
}

bool recordFailure(Status* status, int32_t code) {
    if (err::holdsFailure(status)) return false;
    status->code = code;
    resetDescription(status);
    return true;
}

bool takeStatus(Status* destination, Status* source) {
    if (!takesCode(destination, source)) return false;
    destination->code = source->code;
    resetDescription(destination);
    if (destination->reallocJson == source->reallocJson) {
        err::callReallocJson(destination, 0);
        destination->capacity = source->capacity;
        destination->json = source->json;
        source->capacity = 0;
        source->json = nullptr;
    } else if (source->json == nullptr) {
        copyText(destination, kEmptyObject, 2);
    } else {
        copyText(destination, source->json, textLength(source->json, source->capacity));
    }
    return true;
}

bool mergeStatus(Status* destination, const Status* source) {
    if (!takesCode(destination, source)) return false;
    destination->code = source->code;
    resetDescription(destination);
    if (source->json != nullptr) {
        copyText(destination, source->json, textLength(source->json, source->capacity));
    }
    return true;
}
