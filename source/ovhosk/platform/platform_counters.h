// What both twins of the seam count for the tests, and the test switches
// they share. Internal to the platform files; tests read the counts through
// ovhosk::platform::testing (platform.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace ovhosk::platform::counters {

// Successful loads and the unloads of libraries.
inline std::atomic<unsigned> loads{0};
inline std::atomic<unsigned> unloads{0};
// Registry keys opened successfully, keys closed and value queries.
inline std::atomic<unsigned> opens{0};
inline std::atomic<unsigned> closes{0};
inline std::atomic<unsigned> queries{0};
// The access rights of the latest request to open a key.
inline std::atomic<uint32_t> lastAccess{0};
// The Win32 code with which every getTempPath fails while it is not 0.
inline std::atomic<uint32_t> tempPathFailure{0};
// What processIsPrivileged answers instead of the system: 0 the system's
// own answer, 1 privileged, 2 not privileged.
inline std::atomic<int> forcedPrivilege{0};

}  // namespace ovhosk::platform::counters
