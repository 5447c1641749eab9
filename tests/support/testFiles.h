// Files and folders for tests: where the test program and the test plug-ins
// are, and temporary directories that each test owns. Paths are UTF-8 in the
// system's own form (backslashes on Windows).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

// The directory that holds the running test program, without a trailing
// separator. The test plug-ins are built into the same directory.
std::string programDirectory();

// The path of the test plug-in library built as target name (plugin_ok,
// plugin_nosym, ...).
std::string testPluginPath(const std::string& name);

// The separator between a directory and a name on this platform.
extern const char kPathSeparator;

// How the names of libraries end on this platform (".dll", ".so").
extern const std::string kLibrarySuffix;

// True while the library at path (UTF-8) is loaded in this process.
bool isLibraryLoaded(const std::string& path);

// The text of a registration file naming libraryPath, after the given
// members (an object, or null for none).
std::string registrationText(const std::string& libraryPath,
                             nlohmann::ordered_json members = nullptr);

// A path as the manager holds it after expansion: slashes become backslashes.
std::string withBackslashes(std::string path);

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object ends. Every object gets its own
// directory, so tests can run in parallel.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    // path() followed by the separator and name.
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

// Writes bytes as the whole content of the file (created or replaced);
// creates missing parent directories. Fails the running test on error.
void writeFile(const std::string& path, const std::string& bytes);

// Copies the file from to the path to (replaced if present). Fails the
// running test on error.
void copyFile(const std::string& from, const std::string& to);

// The value of the process's environment variable name as UTF-8, or ""
// when it is not set.
std::string environmentText(const std::string& name);

// Sets the process's environment variable name to value (UTF-8) and
// restores its previous state when the object ends.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value);
    // Removes the variable instead.
    explicit ScopedEnvironmentVariable(std::string name);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadValue_ = false;
};

#ifndef _WIN32
// Root reads files whatever their mode. While one of these lives, a process
// whose effective user is root acts as the user nobody, so that file
// permissions apply to it; for any other user it changes nothing. The
// change holds for every thread of the process.
class ActingAsNobody {
public:
    ActingAsNobody();
    ~ActingAsNobody();
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;

private:
    bool switched_ = false;
};

// Whether ActingAsNobody makes permissions real here: true for a user other
// than root, and for root when it can become nobody and nobody can then still
// read readableFile (so that the directories on the way let it through).
bool canActAsNobody(const std::string& readableFile);
#endif

}  // namespace testsupport
