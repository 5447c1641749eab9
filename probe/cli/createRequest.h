// One create request, made in this process or in a child process: the
// probe's own program started again with kChildOption, so that a plug-in
// that crashes ends only that process. The child writes its report as the
// create mode's JSON document on its last line of standard output; its
// standard error keeps the manager's trace, which tells where a child that
// ended without a report stopped.
#pragma once

#include "cli/report.h"
#include "system/manager.h"
#include "system/probeSystem.h"

#include <optional>
#include <string>

namespace probe {

// Creates the translator name in directory (the default directory without
// one) in this process.
CreateReport createHere(const System& system, const Manager& manager, const std::string& name,
                        const std::optional<std::string>& directory);

// Makes the same request in a child process that runs program with the
// manager at managerPath; false when the child could not be started.
bool createInChild(const System& system, const std::string& program, const std::string& managerPath,
                   const std::string& name, const std::optional<std::string>& directory,
                   CreateReport& out);

}  // namespace probe
