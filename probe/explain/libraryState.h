// Whether the library a registration names is there, judged from the path
// as written and the values the manager has already traced: nothing is
// loaded, and no registry value is read.
#pragma once

#include "system/probeSystem.h"

#include <string>

namespace probe {

struct LibraryState {
    enum class Kind { present, missing, notChecked };
    Kind kind = Kind::notChecked;
    // The path checked, variables replaced, in the system's form (present
    // and missing only).
    std::string path;
    // Why the path was not checked (notChecked only).
    std::string reason;
};

// The state of the library path written in a registration. sharedDir is
// the shared directory as the manager's trace gave it (backslashes as the
// manager writes them), "" when no trace gave it.
LibraryState libraryState(const System& system, const std::string& written,
                          const std::string& sharedDir);

// "present", "missing" or "not_checked".
const char* libraryStateName(LibraryState::Kind kind);

}  // namespace probe
