// The probe's own reading of a translator's registration: where its file
// lies, the library path it names, and that path with its variables
// replaced, found the way the manager finds them, so that the probe can say
// which file, registry key or value a failure concerns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "probeSystem.h"

namespace probe {

extern const char* const installerKey;    // holds the shared directory
extern const char* const sharedDirValue;  // its value name
extern const char* const libraryMemberName;

// "SOFTWARE\Orvane\OV-Trelon\plugins\" followed by the translator's name:
// the key that holds the translator's own path variables.
std::string pluginKey(const std::string& name);

// Removes trailing whitespace, zero characters and backslashes, then
// leading whitespace, as the manager trims the folders it reads.
std::string trimFolder(std::string text);

struct RegistrationLocation {
    // The registration file's path as the manager builds it (backslashes
    // between its parts); empty when the shared directory is not readable.
    std::string path;
    bool inDefaultDirectory = false;
    // The read of the shared directory, for the default directory.
    RegistryRead sharedDir;
};

RegistrationLocation locateRegistration(const System& system, const std::string& name,
                                        const std::optional<std::string>& directory);

// The value of the first top-level "ovtrelon_lib_win32" member when it is a
// string; nullopt when it is missing, of another type, or the text is not
// JSON that the probe can read.
std::optional<std::string> libraryMember(const std::string& registrationText);

// One path variable as the expansion met it.
struct VariableUse {
    std::string name;
    bool builtIn = false;
    // The registry value that gives it, when it comes from the registry
    // (registry variables, and the built-in shared-directory variables).
    std::string key, value;
    RegistryRead read;
};

struct Expansion {
    enum Outcome {
        complete,         // every variable replaced: path is the library's path
        noBackslash,      // a "$" without a backslash after it
        registryFailure,  // the last use's registry value could not be read
        tooDeep,          // variables that keep bringing in variables
    };
    Outcome outcome = complete;
    // The path when the expansion ended.
    std::string path;
    std::vector<VariableUse> uses;
};

// Turns slashes into backslashes and replaces the variables from the start
// of the path, again after every replacement, until none is left or the
// first failure.
Expansion expandLibraryPath(const System& system, const std::string& name, std::string path);

}  // namespace probe
