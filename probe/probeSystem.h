// What the probe can see of the machine: files, the registry (or the tree
// that stands in for it), the standard folders and the places where the
// system looks for libraries. probeSystem_posix.cpp and
// probeSystem_win32.cpp implement it; the build compiles one of them.
// Paths given to and returned by these functions are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageReader.h"

namespace probe {

enum class PathState { missing, file, directory, other };

struct RegistryRead {
    enum Result { found, keyMissing, valueMissing, unreadable };
    Result result = keyMissing;
    // The value's data as text, trailing zero characters removed.
    std::string text;
};

class System {
public:
    System();
    virtual ~System() = default;

    // The path in the form the operating system is handed it: on Linux every
    // backslash becomes a slash, on Windows the path stays as it is.
    std::string osPath(const std::string& path) const;
    bool isAbsolute(const std::string& osPath) const;
    // True when the loader looks for the path in the folders of its search
    // order (Linux: a name without a slash; Windows: any relative path).
    bool usesSearchOrder(const std::string& osPath) const;
    // The folder part of a path ("" when it has none) and its last component.
    std::string parentOf(const std::string& osPath) const;
    std::string lastComponent(const std::string& osPath) const;
    std::string join(const std::string& directory, const std::string& name) const;
    // Library names compare without regard to case on Windows.
    bool sameLibraryName(const std::string& a, const std::string& b) const;

    PathState pathState(const std::string& osPath) const;
    // Reads the whole file; false when it cannot be opened or read.
    bool readFile(const std::string& osPath, std::vector<std::uint8_t>& out) const;

    // Reads a value under the local-machine root: key is a backslash-
    // separated path, value "" the key's default value. The 32-bit view on
    // Windows, the registry tree on Linux.
    virtual RegistryRead readRegistry(const std::string& key, const std::string& value) const;
    // How an administrator names the value ("the value \"x\" of the key
    // HKEY_LOCAL_MACHINE\..." or "the file /etc/.../x") and the command that
    // sets it to example.
    std::string registryValueLocation(const std::string& key, const std::string& value) const;
    std::string registrySetCommand(const std::string& key, const std::string& value,
                                   const std::string& example) const;

    // The machine-wide application data folder and the temporary folder,
    // untrimmed, as the system answers them.
    std::string commonAppDataDir() const;
    std::string tempDir() const;

    // The folders searched, in order, for a library named without a folder
    // (Linux: a name without a slash; Windows: a relative path).
    std::vector<std::string> librarySearchPath() const;
    // The folders searched, in order, for a library that the library at
    // requesterPath needs.
    std::vector<std::string> dependencySearchPath(const std::string& requesterPath,
                                                  const ImageInfo& requester) const;
    // True when the library is already in this process (and so satisfies a
    // dependency without a search) or is provided by the system without a
    // file of its own (Windows API sets).
    bool isProvided(const std::string& libraryName) const;

    // The registry root on Linux; tests point it at a tree of their own.
    void setRegistryRoot(const std::string& root) { registryRoot_ = root; }

private:
    std::string registryRoot_;
};

}  // namespace probe
