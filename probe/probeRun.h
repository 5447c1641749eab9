// The command line of ovtrelon-probe:
//   ovtrelon-probe [--json] NAME [DIRECTORY]
//   ovtrelon-probe --help
// It creates a session and the translator NAME through the manager's four
// exported functions, and says what happened.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "probeSystem.h"

namespace probe {

enum ExitStatus { exitCreated = 0, exitFailed = 1, exitUsage = 2 };

// Runs the probe with the arguments that follow the program's name (UTF-8)
// and returns the program's exit status. On success one line goes to out.
// On failure out receives the code, the description pretty-printed and the
// probe's explanation; with --json out receives the description's raw text
// alone, and the code and the explanation go to err.
int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             const System& system);

}  // namespace probe
