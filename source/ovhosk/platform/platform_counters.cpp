// The test switches of the seam that both twins share.
#include "ovhosk/platform/platform_counters.h"

#include "ovhosk/platform/platform.h"

namespace ovhosk::platform {

testing::LoaderCounts testing::loaderCounts() { return {counters::loads, counters::unloads}; }

// Each counter is a separate atomic read in turn, so the four values form one consistent snapshot
// only while no other thread changes them.
testing::RegistryCounts testing::registryCounts() {
    return {counters::opens, counters::closes, counters::queries, counters::lastAccess};
}

// The code stays set across calls until another call replaces it; passing 0 ends the forced
// failure.
void testing::failTempPath(uint32_t code) { counters::tempPathFailure = code; }

void testing::forcePrivileged(Privilege kind) {
    // Any other kind stores 0, which withdraws an earlier override.
    counters::forcedPrivilege = kind == Privilege::privileged     ? 1
                                : kind == Privilege::unprivileged ? 2
                                                                  : 0;
}

}  // namespace ovhosk::platform
