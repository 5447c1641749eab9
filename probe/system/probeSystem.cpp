/*
 * Captures what one call writes to standard error while an environment variable is changed.
 */
#include "system/probeSystem.h"

namespace probe {
namespace {

bool uncaptured = false;

}  // namespace

void leaveStandardErrorUncaptured() { uncaptured = true; }

std::string captureStandardError(const char* name, const char* value,
                                 const std::function<void()>& call) {
    EnvironmentChange change(name, value);
    StandardErrorCapture capture(uncaptured);
    call();
    // If call throws, the two objects' destructors do the restoring instead.
    return capture.restore();
}

}  // namespace probe
