// Host-side statuses for tests: the host's ready callback of
// ovtrelonmgr_host.h, and variants of it that refuse, for fault tests.
#pragma once

#include "ovtrelonmgr.h"
#include "ovtrelonmgr_host.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace testsupport {

// Gives exactly the size asked for and counts its calls.
bool OVTRELON_CALL exactReallocJson(Status* status, uint32_t size);
// Refuses every request, release included.
bool OVTRELON_CALL refusingReallocJson(Status* status, uint32_t size);

extern std::atomic<unsigned> exactReallocCalls;

// As exactReallocJson, but refuses one call: the call-th since the last
// refuseReallocCall (0 refuses none). Not synchronised: for one thread.
bool OVTRELON_CALL refusingOnceReallocJson(Status* status, uint32_t size);
void refuseReallocCall(unsigned call);
// Calls of refusingOnceReallocJson since the last refuseReallocCall.
unsigned countedReallocCalls();

// A host's status with the exact callback that frees its buffer at the end.
struct HostStatus {
    explicit HostStatus(int32_t code = 0, const char* text = nullptr,
                        ReallocJson callback = exactReallocJson);
    ~HostStatus();
    HostStatus(const HostStatus&) = delete;
    HostStatus& operator=(const HostStatus&) = delete;

    Status* get() { return &status; }
    Status status;
};

// Puts text into a fresh buffer of exactly capacity bytes in the status
// layout (text, zero fill, 'J'), replacing any buffer the status had.
void setBuffer(Status& status, const char* text, uint32_t capacity);

// The description text, or "(null)" when there is no buffer.
std::string descriptionOf(const Status& status);

// True when the buffer ends in zero fill and the end marker behind its text.
bool layoutIsIntact(const Status& status);

}  // namespace testsupport
