// The translator manager as the probe reaches it: a shared library loaded at
// run time through its four exported functions, each call made with the
// library's step trace switched on and captured.
#pragma once

#include "ovtrelonmgr.h"
#include "reading/trace.h"
#include "system/probeSystem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace probe {

// The library could not be loaded, or it is not the translator manager.
class ManagerLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the probe finds the manager it was installed with: on Windows the
// DLL beside the program; elsewhere the install's library folder beside
// the program's folder, or, in the build tree, the library beside it.
std::string defaultManagerPath();

// What one create request came to.
struct CreateOutcome {
    bool created = false;
    int32_t code = 0;
    // The description's text as the manager left it ("" for none).
    std::string description;
    // The trace of every call the request made, in order.
    Trace trace;
};

class Manager {
public:
    // Loads the library at osPath and finds its four functions; throws
    // ManagerLoadError with a message for an administrator when it cannot.
    explicit Manager(const std::string& osPath);

    // The full path of the file the system loaded, as it was resolved when
    // the library was loaded (each child is given it).
    const std::string& path() const { return path_; }
    // The version of that file ("" when it carries none).
    std::string version() const { return library_->version(); }

    // Creates a session and the translator name in directory (the default
    // registration directory without one), then destroys what was created.
    // answered, when given, receives the outcome as soon as the create
    // returns, before anything is destroyed.
    CreateOutcome create(const std::string& name, const std::optional<std::string>& directory,
                         const std::function<void(const CreateOutcome&)>& answered = {}) const;

    // The default registration directory as the manager's trace names it
    // (backslashes as the manager writes them), "" when the manager cannot
    // find it; outcome receives the request that asked. No plug-in is loaded.
    std::string defaultDirectory(CreateOutcome& outcome) const;

private:
    std::unique_ptr<LoadedLibrary> library_;
    std::string path_;
    decltype(&ovtrelonmgr_createSession) createSession_ = nullptr;
    decltype(&ovtrelonmgr_destroySession) destroySession_ = nullptr;
    decltype(&ovtrelonmgr_createTrelon) createTrelon_ = nullptr;
    decltype(&ovtrelonmgr_destroyTrelon) destroyTrelon_ = nullptr;
};

}  // namespace probe
