// Where the seam lets tests count its work and steer it. The objects that
// tests link are compiled with OVTRELON_TEST_HOOKS, and the hooks then keep
// the counts and answer the switches of platform_testing.h and
// platform_posix_testing.h (platform_testing.cpp); in the shipped library
// each hook is empty, and nothing of them is left. Internal to the platform
// files.
#pragma once

#include <cstdint>

namespace ovhosk::platform::hooks {

// What the seam counts for the tests.
enum class Operation { load, unload, keyOpen, keyClose, valueQuery };

#ifdef OVTRELON_TEST_HOOKS

// Counts one successful operation.
void count(Operation operation);

// Keeps the access rights of a request to open a key.
void noteKeyAccess(uint32_t access);

// The Win32 code with which getTempPath is to fail, or 0.
uint32_t tempPathFailure();

// What processIsPrivileged is to answer instead of the system: 0 the
// system's own answer, 1 privileged, 2 not privileged.
int forcedPrivilege();

// The POSIX stand-ins' switches: the registry tree and the machine-wide
// application data folder to answer instead of the build's (null: the
// build's), the call between the look at a library file and its load, and
// whether the loaded file is to be found in the text of the process's
// mappings, as on systems that answer no question for one address, and
// whether the trace writes to a pipe as on a system without RWF_NOWAIT.
const char* registryRootOverride();
const char* commonAppDataOverride();
void beforeLibraryLoad(const char* file);
bool mappingsAsText();
bool pipeWritesAfterPoll();

#else

inline void count(Operation) {}
inline void noteKeyAccess(uint32_t) {}
inline uint32_t tempPathFailure() { return 0; }
inline int forcedPrivilege() { return 0; }
inline const char* registryRootOverride() { return nullptr; }
inline const char* commonAppDataOverride() { return nullptr; }
inline void beforeLibraryLoad(const char*) {}
inline bool mappingsAsText() { return false; }
inline bool pipeWritesAfterPoll() { return false; }

#endif

}  // namespace ovhosk::platform::hooks
