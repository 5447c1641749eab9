#include "system/probeSystem.h"

namespace probe {
namespace {

bool keepCaptures = false;

}  // namespace

void keepCapturesInStandardError() { keepCaptures = true; }

std::string captureStandardError(const char* name, const char* value,
                                 const std::function<void()>& call) {
    EnvironmentChange change(name, value);
    StandardErrorCapture capture(keepCaptures);
    call();
    return capture.restore();
}

}  // namespace probe
