// The --explain mode's reading of a trace that a user captured with
// OVTRELON_DEBUG=json: each create request in it, with the verdict and the
// explanation that the probe gives from the trace alone.
#pragma once

#include "cli/report.h"
#include "system/probeSystem.h"

#include <string>
#include <vector>

namespace probe {

// Splits the captured lines into requests (a request numbered no higher
// than the one before starts the trace of another process) and explains
// every createTrelon request among them, in order.
std::vector<ExplainedRequest> explainCapturedTrace(const System& system,
                                                   const std::string& captured);

}  // namespace probe
