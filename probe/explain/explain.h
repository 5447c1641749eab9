// Plain-words explanations of a failed translator creation, built from the
// manager's own trace of the request and the description it reported, and
// from what the probe sees in the files that the trace names. Nothing here
// changes what the manager reported.
#pragma once

#include "reading/registrationText.h"
#include "reading/trace.h"
#include "system/probeSystem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace probe {

struct Explanation {
    // A few words for a summary line ("no registration file").
    std::string cause;
    // The trace step where the request failed; "" when the trace has none.
    std::string failedStep;
    // The explanation as paragraphs, each one or more lines of text.
    std::vector<std::string> paragraphs;
    // The facts behind it, for --json: "file", "line", "column",
    // "registry_key", "fix_command", "library", "registered_here", ...
    Json facts = Json::object();
};

// Explains the failure of creating name, from the request's trace and the
// description (nullopt when there was none or it is not JSON).
// defaultRequest, when given, is the trace of a request without a directory,
// which shows how the manager reads the shared directory.
Explanation explainFailure(const System& system, const std::string& name, const Trace& trace,
                           const std::optional<Json>& description,
                           const Trace* defaultRequest = nullptr);

// The same from the trace alone, as a trace that a user captured on another
// machine gives it: no file, library or registry value that it names is
// looked at here, and the explanation says which checks need the machine.
Explanation explainTrace(const System& system, const std::string& name, const Trace& trace);

// True when a built-in path variable failed and the explanation could say
// more with the trace of a request without a directory.
bool wantsDefaultRequest(const Trace& trace);

}  // namespace probe
