// The probe's command line: its modes and options, parsed, and the texts
// that --help and a wrong argument print.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace probe {

extern const char* const kUsage;
extern const char* const kHelp;

enum class Mode { create, list, all, version, help, explain };

// The option that makes the probe the child that one create runs in: the
// create mode with --json, its standard error a file that keeps the trace
// if the plug-in crashes the process.
extern const char* const kChildOption;

struct Arguments {
    Mode mode = Mode::create;
    bool json = false;
    bool child = false;
    std::optional<std::string> library;
    std::vector<std::string> positional;
};

// Returns "" when the arguments are good, else what is wrong with them.
std::string parseArguments(const std::vector<std::string>& arguments, Arguments& parsed);

}  // namespace probe
