// What the probe can see of the machine: files, the places where the system
// looks for libraries, how registry values are named and set, and the
// loading of the manager itself with its standard error captured.
// probeSystem_win32.cpp implements it on Windows; elsewhere
// probeSystem_posix.cpp implements what every POSIX system shares and
// probeSystem_<system>.cpp (probeSystem_linux.cpp) the rest.
// Paths given to and returned by these functions are UTF-8.
#pragma once

#include "image/imageReader.h"
#include "reading/keptOutput.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace probe {

enum class PathState { missing, file, directory, other };

class System {
public:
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

    // How an administrator names a registry value ("the value \"x\" of the
    // key HKEY_LOCAL_MACHINE\..." or "the file /etc/.../x") and the command
    // that sets it to example, quoted for the system's shell; "" when the
    // names cannot be written safely on a command line (cmd.exe). registryRoot
    // is the folder of the Linux stand-in's tree, as the manager's trace gives
    // it; Windows ignores it.
    std::string registryValueLocation(const std::string& registryRoot, const std::string& key,
                                      const std::string& value) const;
    std::string registrySetCommand(const std::string& registryRoot, const std::string& key,
                                   const std::string& value, const std::string& example) const;
    // For a value that the manager did not find where it reads it: the name
    // of another view of the registry that holds it ("64-bit" on 64-bit
    // Windows, whose 64-bit view 32-bit programs do not see), with the
    // value's text (or "" when it is not text) in data; "" when no other
    // view holds it. The POSIX stand-in has one view only.
    std::string otherRegistryView(const std::string& registryRoot, const std::string& key,
                                  const std::string& value, std::string& data) const;

    // The folders searched, in order, for a library named without a folder
    // (Linux: a name without a slash; Windows: a relative path).
    std::vector<std::string> librarySearchPath() const;
    // The folder that $ORIGIN names in the run path of the library at
    // osPath: the folder of the path the loader was handed or found the
    // library at, made absolute, links not followed.
    std::string loaderOrigin(const std::string& osPath) const;
    // The folders searched, in order, for a library that a library needs,
    // given the folder its $ORIGIN names (see loaderOrigin).
    std::vector<std::string> dependencySearchPath(const std::string& origin,
                                                  const ImageInfo& requester) const;
    // True when the library is already in this process (and so satisfies a
    // dependency without a search) or is provided by the system without a
    // file of its own (Windows API sets).
    bool isProvided(const std::string& libraryName) const;
};

// A file opened for the image reader, which reads the ranges it needs.
class ImageFile : public ImageSource {
public:
    explicit ImageFile(const std::string& osPath);
    ~ImageFile() override;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // False when the file could not be opened or its size not be found.
    bool isOpen() const { return open_; }
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const override;

private:
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
    bool open_ = false;
};

// The running program's full path (UTF-8).
std::string programPath();

// A library loaded into this process, closed when the object ends.
class LoadedLibrary {
public:
    // Loads the library at osPath; on failure handle() is null and error()
    // holds the system's reason.
    explicit LoadedLibrary(const std::string& osPath);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    void* handle() const { return handle_; }
    const std::string& error() const { return error_; }
    // The exported function of that name, or null.
    void* symbol(const char* name) const;
    // The full path of the file the system loaded.
    std::string fullPath() const;
    // The library's version: on Windows the FileVersion of its version
    // resource, elsewhere the version that ends its real file name
    // (libname.so.1.2.3); "" when it has none.
    std::string version() const;

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Runs call with the environment variable name set to value and the
// process's standard error sent to a temporary file, then puts both back
// as they were and returns what was written to standard error meanwhile.
// After leaveStandardErrorUncaptured(), standard error is left where it
// points (in a child of the probe, to its parent, which reads it) and ""
// is returned.
std::string captureStandardError(const char* name, const char* value,
                                 const std::function<void()>& call);
void leaveStandardErrorUncaptured();

// The environment variable name set to value while the object lives.
class EnvironmentChange {
public:
    EnvironmentChange(const char* name, const char* value);
    ~EnvironmentChange();
    EnvironmentChange(const EnvironmentChange&) = delete;
    EnvironmentChange& operator=(const EnvironmentChange&) = delete;

private:
    std::string name_, old_;
    bool hadValue_ = false;
};

// Standard error captured while the object lives, as captureStandardError
// describes; left as it is when uncaptured.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(bool uncaptured);
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    // Puts standard error back and returns what was written to it.
    std::string restore();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a child process came to.
struct ChildOutcome {
    // False when the child could not be started.
    bool ran = false;
    // How it crashed ("signal 11", "exception 0xC0000005"); "" when it
    // exited.
    std::string crash;
    int exitStatus = 0;
    // True when it did not end within its time and was ended.
    bool timedOut = false;
    // What it wrote to standard output and standard error, kept in bounded
    // memory.
    KeptOutput out;
    KeptTrace err;
    // What it sent on its report channel, when it sent anything (and no
    // more than kMaxReportBytes).
    bool reported = false;
    std::string report;
};

// The environment variable that carries a child's token.
inline constexpr const char* kChildTokenVariable = "OVTRELON_PROBE_CHILD_TOKEN";
inline constexpr std::size_t kMaxReportBytes = std::size_t(16) << 20;

// Runs the program with the arguments (UTF-8): channelOption and the
// number of the report channel that the child inherits, then arguments
// (without channelOption, empty, the arguments alone: a program that is not
// the probe). With an executable, that file runs instead, program being its
// first argument (argv[0]) all the same; program itself when the system
// cannot start it.
// Its standard output and standard error are read as they fill. The child
// and every process it starts run in a group of their own (Linux: a process
// group whose leader dies with the probe; Windows: a job object that ends
// them when the probe ends), which is ended when the child ends or after
// timeoutSeconds.
ChildOutcome runChild(const std::string& program, const std::string& channelOption,
                      const std::vector<std::string>& arguments, unsigned timeoutSeconds,
                      const std::string& executable = std::string());

// The small program that makes a create request in place of probeProgram
// started again with channelOption, where this system has one (Linux:
// ovtrelon-probe-child, in the install's helper folder beside the program's
// folder or, in the build tree, beside the program); "" where there is none.
// It speaks the same channel and hands what it cannot do itself to the
// probe's program.
std::string childHelperOf(const std::string& probeProgram);

// In a child of the probe: takes the report channel that number names,
// when the environment holds the token that its parent wrote on it; false
// when it does not (the hidden option was typed by hand) or when the probe
// that started this process has gone. The token is removed from the
// environment and the channel is kept from processes that this one starts.
bool openReportChannel(const std::string& number);
// Sends the report on the channel and closes it.
void sendReport(const std::string& report);

// Prepares the process to be a child of the probe: a crash ends it at once
// with the crash's code (Windows: no debugger, no dialog box).
void prepareChildProcess();

}  // namespace probe
