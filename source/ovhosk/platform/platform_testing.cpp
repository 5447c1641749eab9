// The seam's counters and test switches, with the hooks through which the
// platform files reach them (platform_hooks.h). Compiled only into the
// objects that tests link.
#include "ovhosk/platform/platform_testing.h"

#include "ovhosk/platform/platform_hooks.h"

#include <atomic>
#include <cstdint>

#ifndef _WIN32
#include "ovhosk/platform/platform_posix_testing.h"

#include <string>
#endif

namespace ovhosk::platform {

namespace {

// Tests write the switches and read the counts through the testing functions, while the platform
// code reaches the same variables through the hooks. The counts start at zero and nothing here
// resets them, so a test takes a snapshot before and after and compares the two. These variables
// are atomic because calls may come from several threads.
std::atomic<unsigned> loads{0};
std::atomic<unsigned> unloads{0};
std::atomic<unsigned> opens{0};
std::atomic<unsigned> closes{0};
std::atomic<unsigned> queries{0};
std::atomic<uint32_t> lastAccess{0};
std::atomic<uint32_t> tempPathFailureCode{0};
std::atomic<int> forcedPrivilegeKind{0};

#ifndef _WIN32
// Unlike the atomics above, these two strings, the hook pointer and the flag after them have no
// synchronisation, so set them only while no other thread can be reading them.
std::string registryRootDirectory;
std::string commonAppDataDirectory;
void (*beforeLibraryLoadHook)(const char* file) = nullptr;
bool mappingsReadAsText = false;
std::atomic<bool> pipeWritesAfterPollSwitch{false};
#endif

}  // namespace

void hooks::count(Operation operation) {
    switch (operation) {
        case Operation::load:
            ++loads;
            break;
        case Operation::unload:
            ++unloads;
            break;
        case Operation::keyOpen:
            ++opens;
            break;
        case Operation::keyClose:
            ++closes;
            break;
        case Operation::valueQuery:
            ++queries;
            break;
    }
}

// Each call overwrites the last, so only the latest access mask is kept.
void hooks::noteKeyAccess(uint32_t access) { lastAccess = access; }

uint32_t hooks::tempPathFailure() { return tempPathFailureCode; }

int hooks::forcedPrivilege() { return forcedPrivilegeKind; }

testing::LoaderCounts testing::loaderCounts() { return {loads, unloads}; }

// The four values are read one after another, so a call on another thread may fall between them.
// Their order must match the fields of RegistryCounts.
testing::RegistryCounts testing::registryCounts() { return {opens, closes, queries, lastAccess}; }

void testing::failTempPath(uint32_t code) { tempPathFailureCode = code; }

void testing::forcePrivileged(Privilege kind) {
    // privileged gives 1, unprivileged gives 2, and system gives 0, which is also the starting
    // value.
    forcedPrivilegeKind = kind == Privilege::privileged     ? 1
                          : kind == Privilege::unprivileged ? 2
                                                            : 0;
}

#ifndef _WIN32

const char* hooks::registryRootOverride() {
    // An empty string stands for no override. The pointer aims into the stored string, so the next
    // setRegistryRoot may invalidate it.
    return registryRootDirectory.empty() ? nullptr : registryRootDirectory.c_str();
}

const char* hooks::commonAppDataOverride() {
    return commonAppDataDirectory.empty() ? nullptr : commonAppDataDirectory.c_str();
}

void hooks::beforeLibraryLoad(const char* file) {
    // The hook runs on the calling thread and finishes before this returns.
    if (beforeLibraryLoadHook != nullptr) beforeLibraryLoadHook(file);
}

bool hooks::pipeWritesAfterPoll() { return pipeWritesAfterPollSwitch; }

void testing::setRegistryRoot(const char* directory) {
    // The text is copied, so the caller's buffer may go away afterwards. Null becomes empty, since
    // a std::string cannot be assigned from a null pointer.
    registryRootDirectory = directory != nullptr ? directory : "";
}

void testing::setCommonAppDataDir(const char* directory) {
    commonAppDataDirectory = directory != nullptr ? directory : "";
}

void testing::setBeforeLibraryLoad(void (*hook)(const char* file)) { beforeLibraryLoadHook = hook; }

bool hooks::mappingsAsText() { return mappingsReadAsText; }

void testing::setMappingsAsText(bool asText) { mappingsReadAsText = asText; }

void testing::writePipesAfterPoll(bool afterPoll) { pipeWritesAfterPollSwitch = afterPoll; }

#endif

}  // namespace ovhosk::platform
