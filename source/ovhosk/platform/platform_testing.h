// The seam's counters and test switches that both systems have, for tests
// only: they are compiled into the objects that tests link (the internal
// library), never into the shipped one. The switches that only the POSIX
// stand-ins have are in platform_posix_testing.h.
#pragma once

#include <cstdint>

namespace ovhosk::platform::testing {

// How often the seam has loaded and unloaded libraries in this process, so
// that tests can see that nothing stays loaded. Only successful loads count.
struct LoaderCounts {
    unsigned loads;
    unsigned unloads;
};
LoaderCounts loaderCounts();

// What the seam was asked of the registry in this process: keys opened
// successfully, keys closed, value queries, and the access rights of the
// latest open request.
struct RegistryCounts {
    unsigned opens;
    unsigned closes;
    unsigned queries;
    uint32_t lastAccess;
};
RegistryCounts registryCounts();

// How many handles the process holds open now (under POSIX, its file
// descriptors): files, registry keys and whatever else the system counts,
// so that tests can see that an operation leaves nothing open. The
// system's own (platform_<system>.cpp, platform_win32.cpp).
unsigned openHandleCount();

// Makes every getTempPath of this process fail (answer 0) with the Win32
// code while code is not 0; 0 ends it.
void failTempPath(uint32_t code);

// Makes processIsPrivileged of this process answer what kind says.
enum class Privilege { system, privileged, unprivileged };
void forcePrivileged(Privilege kind);

}  // namespace ovhosk::platform::testing
