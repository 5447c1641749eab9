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

// The option that makes the probe the child that one create runs in,
// followed by the number of the channel that its report goes on. Only a
// process that the probe started itself may use it.
extern const char* const kChildOption;

// The time a create may take unless --timeout says otherwise.
inline constexpr unsigned kDefaultTimeoutSeconds = 60;

struct Arguments {
    Mode mode = Mode::create;
    bool json = false;
    bool child = false;
    // The report channel's number, for the child.
    std::string channel;
    unsigned timeoutSeconds = kDefaultTimeoutSeconds;
    std::optional<std::string> library;
    std::vector<std::string> positional;
};

// Returns "" when the arguments are good, else what is wrong with them.
std::string parseArguments(const std::vector<std::string>& arguments, Arguments& parsed);

}  // namespace probe
