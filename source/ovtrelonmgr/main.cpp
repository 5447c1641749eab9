// The exported functions, the exported boundary, the reading of registration
// files and the loading of plug-ins.
#include "ovtrelonmgr/main.h"

#include "err/ErrorDescription.h"
#include "err/Exception.h"
#include "err/Status.h"
#include "json/jpar.h"
#include "ovdynlib/dynload.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/stdpath.h"
#include "ovtrelonmgr/boundary.h"
#include "ovtrelonmgr/pathExpansion.h"
#include "ovtrelonmgr/session.h"
#include "ovtrelonmgr/trace.h"
#include <ovtrelonmgr.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <ios>
#include <new>
#include <ovtrelonmgr_trace.h>
#include <stdexcept>
#include <string>
#include <type_traits>

using ovtrelonmgr::BoundaryKind;
using ovtrelonmgr::destroySession;
using ovtrelonmgr::destroyTranslator;
using ovtrelonmgr::recordCurrentException;
using ovtrelonmgr::runGuarded;
using ovtrelonmgr::SessionCall;

namespace {

constexpr char kMainFile[] = "source\\ovtrelonmgr\\main";
constexpr char kLibraryPathKey[] = "ovtrelon_lib_win32";
constexpr char kPluginsFolder[] = "\\ovtrelon\\plugins";

void recordStandardException(Status* status, const overr::ErrorCode& code, const char* what,
                             const SourceLocation& location) {
    DescriptionWriter writer = err::beginFailure(status, code, location);
    if (what != nullptr) addString(writer, "std_exception_what", what);
}

// The manager's own failures: a code and the message that "ovtrelondll"
// carries in "ovtrelon_debug" (the messages are public, for readers of a
// failure).
struct ManagerFailure {
    const overr::ErrorCode& code;
    const char* message;
};

constexpr ManagerFailure kFileEmpty{overr::kResourceNotFound, OVTRELON_FAILURE_FILE_EMPTY};
constexpr ManagerFailure kJsonInvalid{overr::kResourceNotFound, OVTRELON_FAILURE_JSON_INVALID};
constexpr ManagerFailure kNoLibraryPath{overr::kInvalidParameter, OVTRELON_FAILURE_NO_LIBRARY_PATH};
constexpr ManagerFailure kNoTranslator{overr::kInvalidParameter, OVTRELON_FAILURE_NO_TRANSLATOR};
constexpr ManagerFailure kNoRelease{overr::kInvalidParameter, OVTRELON_FAILURE_NO_RELEASE};
constexpr ManagerFailure kSessionDestroyed{overr::kInvalidParameter,
                                           OVTRELON_FAILURE_SESSION_DESTROYED};
constexpr ManagerFailure kNullArgument{overr::kInvalidParameter, OVTRELON_FAILURE_NULL_ARGUMENT};

// The opening of the manager's own failure reports: the leading members,
// then "ovtrelon_debug" with the message, ready for the site's members.
DescriptionWriter beginManagerFailure(Status* status, const ManagerFailure& failure,
                                      const SourceLocation& location) {
    DescriptionWriter writer = err::beginFailure(status, failure.code, location);
    writer = openObject(writer, OVTRELON_DESCRIPTION_KEY_DEBUG);
    return addString(writer, OVTRELON_DESCRIPTION_KEY_MESSAGE, failure.message);
}

[[noreturn]] void throwManagerFailure(const ManagerFailure& failure,
                                      const SourceLocation& location) {
    overr::Exception exception;
    beginManagerFailure(&exception.status, failure, location);
    throw exception;
}

[[noreturn]] void throwNullArgument(const char* argument, const SourceLocation& location) {
    overr::Exception failure;
    DescriptionWriter writer = beginManagerFailure(&failure.status, kNullArgument, location);
    addString(writer, "argument", argument);
    throw failure;
}

// The what() of the exception being handled, for the trace. Call only from
// within a catch handler; the text lives as long as the exception.
const char* currentExceptionText() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

// Calls the plug-in's entry point. An exception that it lets out is turned
// here into the failure that the boundary would record for it, while the
// library that defines the exception's type, and its what(), is still
// loaded; the exception is gone before the library is unloaded. The failure
// replaces whatever the plug-in had put into its status.
Trelon* callEntryPoint(OvtrelonCreateFn create, const char* name, const char* registrationInfo,
                       Status* status) {
    try {
        return create(name, registrationInfo, status);
    } catch (...) {
        overr::Exception failure;
        recordCurrentException(&failure.status, BoundaryKind::trelonCreation);
        if (ovtrelonmgr::trace::active())
            ovtrelonmgr::trace::pluginResult(nullptr, &failure.status, currentExceptionText());
        throw failure;
    }
}

// Owns an entry while it is built: frees it and unloads its library unless
// the finished entry is taken.
class PendingEntry {
public:
    PendingEntry() : entry_(new TrelonEntry) {}
    PendingEntry(const PendingEntry&) = delete;
    PendingEntry& operator=(const PendingEntry&) = delete;
    ~PendingEntry() {
        if (entry_ == nullptr) return;
        ovdynlib_unload(entry_->library);
        delete entry_;
    }
    TrelonEntry* operator->() const { return entry_; }
    TrelonEntry* take() {
        TrelonEntry* entry = entry_;
        entry_ = nullptr;
        return entry;
    }

private:
    TrelonEntry* entry_;
};

// Throws the standard stream failure, the one a stream with exceptions on
// throws for a file that it could not open or read, so that its text is the
// standard library's own.
[[noreturn]] void throwStreamFailure() {
    std::ios stream(nullptr);  // without a buffer: bad from the start
    stream.exceptions(std::ios::badbit);
    throw std::logic_error("a stream without a buffer did not throw");
}

}  // namespace

void ovtrelonmgr::recordCurrentException(Status* status, BoundaryKind kind) noexcept {
    try {
        throw;
    } catch (const overr::ExceptionBase& e) {
        mergeStatus(status, &e.status);
    } catch (const std::bad_alloc& e) {
        recordStandardException(status, overr::kMemoryFull, e.what(), OVERR_HERE(kMainFile));
    } catch (const std::ios_base::failure& e) {
        // A session is made without reading anything: a stream failure there
        // is as unexpected as any other standard exception.
        const overr::ErrorCode& streamCode =
            kind == BoundaryKind::trelonCreation ? overr::kResourceNotFound : overr::kSoftwareFault;
        recordStandardException(status, streamCode, e.what(), OVERR_HERE(kMainFile));
    } catch (const std::exception& e) {
        recordStandardException(status, overr::kSoftwareFault, e.what(), OVERR_HERE(kMainFile));
    } catch (...) {
        recordStandardException(status, overr::kSoftwareFault, nullptr, OVERR_HERE(kMainFile));
    }
}

void readRegistrationFile(const char* name, const char* directory, RegistrationBuffer& buffer) {
    std::string path;
    if (directory != nullptr) {
        path = directory;
    } else if (!ovtrelonmgr::findInRegistrationPath(name, path)) {
        {
            overr::ScopedStatus status;
            getSharedDir(path, status.get());
            ovtrelonmgr::trace::sharedDir(path.c_str(), status.get());
            overr::throwIfFailed(status.get());
        }
        path += kPluginsFolder;
    }
    const size_t directoryLength = path.size();
    path += '\\';
    path += name;
    path += ".json";

    ovhosk::platform::InputFile file(path.c_str());
    if (!file.isOpen()) {
        ovtrelonmgr::trace::registrationUnopened(path.c_str(), directoryLength, file.openError());
        throwStreamFailure();
    }
    const int64_t size = file.size();
    if (size < 0) throwStreamFailure();
    ovtrelonmgr::trace::registrationFile(path.c_str(), directoryLength, size);
    if (size == 0) {
        overr::Exception failure;
        DescriptionWriter writer =
            beginManagerFailure(&failure.status, kFileEmpty, OVERR_HERE(kMainFile));
        addString(writer, "file", path.c_str());
        throw failure;
    }
    if (static_cast<uint64_t>(size) >= buffer.max_size()) throw std::bad_alloc();
    // The read fills the buffer; only the terminator is written here.
    buffer.resize(static_cast<size_t>(size) + 1);
    if (!file.read(buffer.data(), static_cast<size_t>(size))) throwStreamFailure();
    buffer[static_cast<size_t>(size)] = '\0';

    jpar_ErrorInfo error{nullptr, jpar_errorNone};
    if (!jpar_validate(buffer.data(), &error)) {
        ovtrelonmgr::trace::jsonValidation(buffer.data(), &error);
        overr::Exception failure;
        DescriptionWriter writer =
            beginManagerFailure(&failure.status, kJsonInvalid, OVERR_HERE(kMainFile));
        writer = addString(writer, "json", buffer.data());
        writer = addString(writer, "error_pos", error.errorPos);
        addString(writer, "jpar_error", jpar_errorName(error.errorCode));
        throw failure;
    }
    ovtrelonmgr::trace::jsonValidation(buffer.data(), nullptr);
}

StatusString getLibraryPath(const char* registrationInfo) {
    uint32_t count = 0;
    const char* raw = jpar_getString(jpar_findMember(registrationInfo, kLibraryPathKey), &count);
    if (count == 0) {
        ovtrelonmgr::trace::libraryPath(nullptr, kNoLibraryPath.code.code);
        overr::Exception failure;
        DescriptionWriter writer =
            beginManagerFailure(&failure.status, kNoLibraryPath, OVERR_HERE(kMainFile));
        writer = addString(writer, "key", kLibraryPathKey);
        addString(writer, "registrationInfo", registrationInfo);
        throw failure;
    }
    // The decoded text is never longer than the raw one. Decoding stops at an
    // escaped zero character or an escape it cannot decode; the path is what
    // came before.
    std::vector<char> decoded(size_t{count} + 1, '\0');
    jpar_decodeString(raw, count, decoded.data());
    StatusString path;
    {
        overr::ScopedStatus status;
        path.assign(decoded.data(), static_cast<uint32_t>(std::strlen(decoded.data())),
                    status.get());
        overr::throwIfFailed(status.get());
    }
    ovtrelonmgr::trace::libraryPath(path.c_str(), 0);
    return path;
}

TrelonEntry* createTrelonEntry(const char* name, const char* directory,
                               RegistrationBuffer& buffer) {
    readRegistrationFile(name, directory, buffer);
    StatusString path = getLibraryPath(buffer.data());
    {
        overr::ScopedStatus status;
        expandLibraryPath(name, path, status.get());
        ovtrelonmgr::trace::expandedPath(path.c_str(), status.get());
        overr::throwIfFailed(status.get());
    }
    PendingEntry entry;
    {
        overr::ScopedStatus status;
        entry->library = ovdynlib_load(path.c_str(), status.get());
        ovtrelonmgr::trace::loaded(path.c_str(), entry->library, status.get());
        overr::throwIfFailed(status.get());
    }
    {
        overr::ScopedStatus status;
        entry->create =
            reinterpret_cast<OvtrelonCreateFn>(ovdynlib_getSymbol(entry->library, status.get()));
        ovtrelonmgr::trace::entryPoint(entry->create != nullptr, status.get());
        overr::throwIfFailed(status.get());
    }
    {
        // A failure of the plug-in reaches the host with the plug-in's own
        // code and description; a warning is dropped with the status.
        overr::ScopedStatus status;
        entry->translator = callEntryPoint(entry->create, name, buffer.data(), status.get());
        ovtrelonmgr::trace::pluginResult(entry->translator, status.get());
        if (entry->translator == nullptr && !err::holdsFailure(status.get())) {
            beginManagerFailure(status.get(), kNoTranslator, OVERR_HERE(kMainFile));
        } else if (!err::holdsFailure(status.get()) && entry->translator->release == nullptr) {
            beginManagerFailure(status.get(), kNoRelease, OVERR_HERE(kMainFile));
        }
        overr::throwIfFailed(status.get());
    }
    return entry.take();
}

Session* OVTRELON_CALL ovtrelonmgr_createSession(Status* status) {
    ovtrelonmgr::trace::Request request(ovtrelonmgr::trace::Call::createSession, nullptr);
    if (status == nullptr) return request.finish(status, nullptr);
    if (err::holdsFailure(status)) {
        ovtrelonmgr::trace::heldFailure(status);
        return request.finish(status, nullptr);
    }
    Session* session =
        runGuarded(status, BoundaryKind::sessionCreation, [] { return new Session; });
    return request.finish(status, session);
}

void OVTRELON_CALL ovtrelonmgr_destroySession(Session* session) noexcept {
    ovtrelonmgr::trace::Request request(ovtrelonmgr::trace::Call::destroySession, session);
    if (session != nullptr) destroySession(session);
    request.finish();
}

Trelon* OVTRELON_CALL ovtrelonmgr_createTrelon(Session* session, const char* name, Status* status,
                                               const char* directory) {
    ovtrelonmgr::trace::Request request(ovtrelonmgr::trace::Call::createTrelon, session, name,
                                        directory);
    if (status == nullptr) return request.finish(status, nullptr);
    if (err::holdsFailure(status)) {
        ovtrelonmgr::trace::heldFailure(status);
        return request.finish(status, nullptr);
    }
    Trelon* translator = runGuarded(status, BoundaryKind::trelonCreation, [&]() -> Trelon* {
        if (session == nullptr) throwNullArgument("session", OVERR_HERE(kMainFile));
        if (name == nullptr) throwNullArgument("name", OVERR_HERE(kMainFile));
        SessionCall call(session);
        RegistrationBuffer registration;
        TrelonEntry* entry = createTrelonEntry(name, directory, registration);
        if (call.sessionDestroyed()) {
            // Destroyed from inside the entry point, or created from inside a
            // release while the session is destroyed: the new translator
            // would outlive its session.
            destroyEntry(entry);
            throwManagerFailure(kSessionDestroyed, OVERR_HERE(kMainFile));
        }
        linkAtTail(session, entry);
        ovtrelonmgr::trace::linked(entry->translator, session);
        return entry->translator;
    });
    return request.finish(status, translator);
}

void OVTRELON_CALL ovtrelonmgr_destroyTrelon(Session* session, Trelon* translator) noexcept {
    ovtrelonmgr::trace::Request request(ovtrelonmgr::trace::Call::destroyTrelon, session, nullptr,
                                        nullptr, translator);
    if (session != nullptr && translator != nullptr) {
        SessionCall call(session);
        request.found(destroyTranslator(session, translator));
    }
    request.finish();
}
