/*
 * Locates the translator manager's library, loads it and drives one create request through its
 * exported functions, gathering the trace of each call into one outcome. The constructor resolves
 * all four functions or throws, so create calls them without checking. defaultDirectory is itself
 * a create request, sent for a name that must fail, whose trace names the folder.
 */
#include "system/manager.h"

#include <ovtrelonmgr.hpp>

#ifndef OVTRELON_PROBE_MANAGER_NAME
#error "OVTRELON_PROBE_MANAGER_NAME must name the manager's library file"
#endif
#ifndef OVTRELON_PROBE_LIBDIR_FROM_BINDIR
#error "OVTRELON_PROBE_LIBDIR_FROM_BINDIR must lead from the program's folder to the library's"
#endif

namespace probe {
namespace {

// A translator name that no registration can have (a wildcard and a control
// character), asked for only to learn where the manager looks.
const char* const kUnregisterableName = "*?\x01";

template <typename Function>
void find(const LoadedLibrary& library, const std::string& path, const char* name,
          Function& function) {
    function = reinterpret_cast<Function>(library.symbol(name));
    if (function == nullptr)
        throw ManagerLoadError(path + " is not the translator manager: it does not export " + name +
                               ".");
}

std::string folderOf(const std::string& path) {
#if defined(_WIN32)
    const std::size_t separator = path.find_last_of("\\/");
#else
    const std::size_t separator = path.rfind('/');
#endif
    // "/opt/bin/probe" gives "/opt/bin"; "/probe" gives "", and the separator that
    // defaultManagerPath adds leads back to the root.
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

std::string defaultManagerPath() {
    const std::string folder = folderOf(programPath());
#if defined(_WIN32)
    return folder + "\\" + OVTRELON_PROBE_MANAGER_NAME;
#else
    // The install's library folder first; in the build tree the library
    // lies beside the program.
    std::string installed =
        folder + "/" + OVTRELON_PROBE_LIBDIR_FROM_BINDIR + "/" + OVTRELON_PROBE_MANAGER_NAME;
    System system;
    // A folder or other non-file at the installed place does not count. The path returned below is
    // not checked, so a library missing there shows only when Manager loads it.
    if (system.pathState(installed) == PathState::file) return installed;
    return folder + "/" + OVTRELON_PROBE_MANAGER_NAME;
#endif
}

Manager::Manager(const std::string& osPath) : library_(new LoadedLibrary(osPath)) {
    // library_ already owns the loaded library, so a throw here or from find also releases it.
    if (library_->handle() == nullptr)
        throw ManagerLoadError("cannot load the translator manager " + osPath + ": " +
                               library_->error());
    find(*library_, osPath, "ovtrelonmgr_createSession", createSession_);
    find(*library_, osPath, "ovtrelonmgr_destroySession", destroySession_);
    find(*library_, osPath, "ovtrelonmgr_createTrelon", createTrelon_);
    find(*library_, osPath, "ovtrelonmgr_destroyTrelon", destroyTrelon_);
    path_ = library_->fullPath();
}

CreateOutcome Manager::create(const std::string& name, const std::optional<std::string>& directory,
                              const std::function<void(const CreateOutcome&)>& answered) const {
    CreateOutcome outcome;
    ovtrelon::HostStatus host;
    Session* session = nullptr;
    Trelon* translator = nullptr;
    // One capture per call, so that nothing the probe writes between calls
    // meets the trace.
    const auto traced = [&](const std::function<void()>& call) {
        outcome.trace.appendCall(
            captureStandardError(OVTRELON_TRACE_VARIABLE, OVTRELON_TRACE_VALUE_JSON, call));
    };
    traced([&] { session = createSession_(host.get()); });
    // Without a session no translator is tried, and host keeps what createSession_ reported.
    if (session != nullptr)
        traced([&] {
            // An empty directory string is passed on as given; only an absent one becomes null.
            translator = createTrelon_(session, name.c_str(), host.get(),
                                       directory ? directory->c_str() : nullptr);
        });
    outcome.created = translator != nullptr;
    outcome.code = host.code();
    outcome.description = host.description();
    // The trace holds at most the two create calls here; the returned outcome adds those of the
    // destroy calls.
    if (answered) answered(outcome);
    // The translator goes first because destroying it still needs its session.
    if (translator != nullptr) traced([&] { destroyTrelon_(session, translator); });
    if (session != nullptr) traced([&] { destroySession_(session); });
    return outcome;
}

std::string Manager::defaultDirectory(CreateOutcome& outcome) const {
    outcome = create(kUnregisterableName, std::nullopt);
    const Json* file = outcome.trace.last(kStepRegistrationFile);
    // A trace without a registration file step, as when no session was created, gives "".
    return file != nullptr ? textOf(*file, OVTRELON_TRACE_KEY_DIRECTORY) : std::string();
}

}  // namespace probe
