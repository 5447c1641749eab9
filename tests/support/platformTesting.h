// Test helpers that reach into the library's internal test switches, for
// the unit tests only (they link the internal library).
#pragma once

#include "descriptionCheck.h"
#include "err/Heap_testing.h"
#include "err/Status.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_testing.h"
#include "testFiles.h"
#include "testRegistry.h"

#include <cstdint>
#include <cstring>
#include <string>

#ifndef _WIN32
#include "ovhosk/platform/platform_posix_testing.h"
#endif

namespace testsupport {

// Makes the library's allocation after count more fail, for one scope; the
// later ones, such as the buffer of the failure's description, succeed.
struct FailingHeap {
    explicit FailingHeap(unsigned count) { err::testing::failOneAllocationAfter(count); }
    ~FailingHeap() { err::testing::stopFailingAllocations(); }
    FailingHeap(const FailingHeap&) = delete;
    FailingHeap& operator=(const FailingHeap&) = delete;
};

// A status as the library makes its own, with an optional text in a buffer
// from the default callback; released when the object ends.
struct SystemStatus {
    explicit SystemStatus(int32_t code = 0, const char* text = nullptr) {
        initStatus(&status);
        status.code = code;
        if (text != nullptr) {
            defaultReallocJson(&status, static_cast<uint32_t>(std::strlen(text)) + 2);
            layOutDescription(status.json, status.capacity, text);
        }
    }
    ~SystemStatus() { releaseStatus(&status); }
    SystemStatus(const SystemStatus&) = delete;
    SystemStatus& operator=(const SystemStatus&) = delete;
    Status* get() { return &status; }
    Status status;
};

// The registry of one test. Under Windows it is the machine's own; elsewhere
// a private tree in a temporary directory that the stand-in reads while the
// object lives.
class TestRegistryRoot {
public:
    TestRegistryRoot() {
#ifndef _WIN32
        ovhosk::platform::testing::setRegistryRoot(directory_.path().c_str());
#endif
    }
    ~TestRegistryRoot() {
#ifndef _WIN32
        ovhosk::platform::testing::setRegistryRoot(nullptr);
#endif
    }
    TestRegistryRoot(const TestRegistryRoot&) = delete;
    TestRegistryRoot& operator=(const TestRegistryRoot&) = delete;

    // The directory of the stand-in's tree (unused under Windows).
    const std::string& directory() const { return directory_.path(); }

private:
    TemporaryDirectory directory_;
};

// The failure of a seam call with code whose text, under POSIX, is
// posixText; under Windows the system's message table gives the text.
inline ovhosk::platform::SystemFailure systemFailure(
    uint32_t code, [[maybe_unused]] const std::string& posixText) {
    ovhosk::platform::SystemFailure failure;
    failure.code = code;
#ifndef _WIN32
    failure.text = posixText;
#endif
    return failure;
}

// The "internal_error" member the library writes for a failure of the seam:
// its code and the system's text for it as the seam answers it.
inline OrderedJson win32InternalError(const ovhosk::platform::SystemFailure& failure) {
    OrderedJson member = {{"api", "win32"}, {"code", failure.code}};
    char* text = nullptr;
    ovhosk::platform::formatMessage(failure, &text);
    if (text != nullptr) member["string"] = text;
    ovhosk::platform::localFree(text);
    return member;
}

}  // namespace testsupport
