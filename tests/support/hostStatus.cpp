/*
 * Builds status buffers by hand and supplies reallocation callbacks that count, refuse, or pass
 * the request on to the host's callback. The counters are shared by the whole process, so tests
 * compare or reset them around the calls they watch.
 */
#include "hostStatus.h"

#include <cstdlib>
#include <cstring>

namespace testsupport {

std::atomic<unsigned> exactReallocCalls{0};

// text must not lie in the status's old buffer, which is freed before the copy, and capacity must
// be at least its length plus 2.
void setBuffer(Status& status, const char* text, uint32_t capacity) {
    std::free(status.json);
    status.json = static_cast<char*>(std::calloc(capacity, 1));
    std::strcpy(status.json, text);
    status.json[capacity - 1] = 'J';
    status.capacity = capacity;
}

bool OVTRELON_CALL exactReallocJson(Status* status, uint32_t size) {
    ++exactReallocCalls;
    // The host's ready callback, held to exactly the size asked for: a size
    // that cannot hold the text is refused rather than rounded up.
    if (size != 0 && size > status->capacity) {
        const char* text = status->json != nullptr ? status->json : "{}";
        // The 2 covers the terminator and the end marker: "{}" needs 4 bytes, so a request for 3
        // is refused.
        if (std::strlen(text) + 2 > size) return false;
    }
    return ovtrelonhost_reallocJson(status, size);
}

bool OVTRELON_CALL refusingReallocJson(Status*, uint32_t) { return false; }

namespace {

unsigned callToRefuse = 0;
unsigned callsCounted = 0;

}  // namespace

void refuseReallocCall(unsigned call) {
    callToRefuse = call;
    callsCounted = 0;
}

unsigned countedReallocCalls() { return callsCounted; }

bool OVTRELON_CALL refusingOnceReallocJson(Status* status, uint32_t size) {
    // Counting before comparing numbers the first call 1, which is why 0 selects none.
    if (++callsCounted == callToRefuse) return false;
    return exactReallocJson(status, size);
}

HostStatus::HostStatus(int32_t code, const char* text, ReallocJson callback)
    : status{code, 0, callback, nullptr} {
    if (text != nullptr) setBuffer(status, text, static_cast<uint32_t>(std::strlen(text)) + 2);
}

HostStatus::~HostStatus() { std::free(status.json); }

std::string descriptionOf(const Status& status) {
    return status.json == nullptr ? std::string("(null)") : std::string(status.json);
}

bool layoutIsIntact(const Status& status) {
    if (status.json == nullptr) return status.capacity == 0;
    // The bounded search gives the full capacity when there is no terminator, and the next test
    // then fails.
    const size_t length = strnlen(status.json, status.capacity);
    if (length + 2 > status.capacity) return false;
    for (size_t i = length; i + 1 < status.capacity; ++i) {
        if (status.json[i] != 0) return false;
    }
    return status.json[status.capacity - 1] == 'J';
}

}  // namespace testsupport
