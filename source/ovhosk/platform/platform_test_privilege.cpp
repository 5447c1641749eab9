// A program for the seam's tests: prints whether the seam counts this
// process as privileged and the length that getEnvironmentVariable answers
// for OVTRELON_REGISTRATION_PATH, as "privileged=P variable=N". The tests
// run copies of it made set-group-ID, which the system runs in its secure
// mode.
#include "ovhosk/platform/platform.h"

#include <cstdio>

int main() {
    ovhosk::platform::SystemFailure failure;
    std::printf("privileged=%d variable=%u\n", ovhosk::platform::processIsPrivileged() ? 1 : 0,
                static_cast<unsigned>(ovhosk::platform::getEnvironmentVariable(
                    u"OVTRELON_REGISTRATION_PATH", nullptr, 0, &failure)));
    return 0;
}
