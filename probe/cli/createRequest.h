// One create request, made in this process or in a child process: the
// probe's own program started again with kChildOption (or the small helper
// that does the same without the probe's own code), so that a plug-in that
// crashes or hangs ends only that process. The child sends the
// manager's answer on a channel of its own as soon as the create returns;
// its standard error carries the manager's trace, which tells where a child
// that ended without its answer stopped, and its standard output is the
// plug-in's alone.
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

// In a child of the probe whose report channel is open: makes the request,
// its trace left in standard error, and sends the manager's answer on the
// channel; returns the exit status that goes with the answer.
int createAsChild(const Manager& manager, const std::string& name,
                  const std::optional<std::string>& directory);

// The program a child runs: the probe's own, or the helper that does its
// child's part in its place ("" for none).
struct ChildProgram {
    std::string probe;
    std::string helper;
};

// Makes the request in a child process that runs program with the same
// manager, ended after timeoutSeconds; false when the child could not be
// started. The translator counts as created only when the answer says so
// and the child then exits normally.
bool createInChild(const System& system, const Manager& manager, const ChildProgram& program,
                   const std::string& name, const std::optional<std::string>& directory,
                   unsigned timeoutSeconds, CreateReport& out);

}  // namespace probe
