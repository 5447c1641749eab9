// The command line of ovtrelon-probe:
//   ovtrelon-probe [--json] [--library PATH] NAME [DIRECTORY]
//   ovtrelon-probe [--json] [--library PATH] --list [DIRECTORY]
//   ovtrelon-probe [--json] [--library PATH] --all [DIRECTORY]
//   ovtrelon-probe [--json] [--library PATH] --version
//   ovtrelon-probe --help
// It loads the translator manager, makes its requests with the manager's
// step trace switched on, and says what happened and why.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace probe {

enum ExitStatus { kExitCreated = 0, kExitFailed = 1, kExitUsage = 2 };

// Runs the probe with the arguments that follow the program's name (UTF-8)
// and returns the program's exit status: 0 when every translator asked for
// was created (or the listing or version was printed), 1 when one was not
// (or the directory cannot be listed), 2 for wrong arguments or a manager
// library that cannot be loaded. Reports go to out; messages about the
// command line and the library go to err as well. With --json, out receives
// exactly one JSON document in every case.
// Each translator is created in a child process, the probe's own program
// started again, so that a plug-in that crashes ends only that process.
int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
// The same with the program to start for each create ("": none, every
// create is made in this process).
int runProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             const std::string& childProgram);

}  // namespace probe
