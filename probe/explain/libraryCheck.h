// Why a plug-in library does not load or lacks its entry point, from what
// the probe can see of the file and of the places the system searches.
#pragma once

#include "image/imageReader.h"
#include "system/probeSystem.h"

#include <string>
#include <vector>

namespace probe {

// True when a library of this kind can be loaded into this program.
bool loadableHere(const ImageInfo& info);

struct DependencyProblem {
    // The library's path, then the names of the libraries that lead from it
    // to the one that is missing, that one last.
    std::vector<std::string> chain;
    // The folders searched for the missing library, in order.
    std::vector<std::string> searched;
    // Files of the missing library's name that were found but cannot be
    // loaded here, each with what it is.
    std::vector<std::string> unusable;
    // A file of that name beside the library that needs it, in a folder the
    // system does not search; empty when there is none.
    std::string besideRequester;
};

// The libraries, directly or indirectly needed, that the system cannot find,
// each once, in the order the loader meets them (at most a few dozen); empty
// when every one is found (or provided by the process).
std::vector<DependencyProblem> findMissingDependencies(const System& system,
                                                       const std::string& libraryPath,
                                                       const ImageInfo& info);

// Reads what the file at osPath is, through the byte ranges its headers
// name; false when it cannot be opened.
bool inspectFile(const std::string& osPath, ImageInfo& info);

// Explains a library that failed to load, given the path as the manager
// reported it and the system's message for the failure (may be empty).
std::vector<std::string> explainLibraryLoad(const System& system, const std::string& path,
                                            const std::string& systemMessage);

// Explains a library that loaded without the entry point: what it exports.
// libraryPath is the path the manager loaded, variables already replaced.
std::vector<std::string> explainMissingEntryPoint(const System& system,
                                                  const std::string& libraryPath);

}  // namespace probe
