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
#include "ovhosk/systemError.h"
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
#include <system_error>
#include <type_traits>

using ovtrelonmgr::BoundaryKind;
using ovtrelonmgr::destroySession;
using ovtrelonmgr::destroyTranslator;
using ovtrelonmgr::recordCurrentException;
using ovtrelonmgr::runGuarded;
using ovtrelonmgr::SessionCall;
using ovtrelonmgr::trace::Line;
using ovtrelonmgr::trace::Step;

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

// Writes the "plugin_result" line: what the entry point returned and left in
// its status, and the text of an exception that it let out (or null).
void tracePluginResult(const Trelon* translator, const Status* status,
                       const char* exception) noexcept {
    Line line(Step::pluginResult);
    if (err::holdsFailure(status) || exception != nullptr) line.failed();
    line.pointer(OVTRELON_TRACE_KEY_TRANSLATOR, translator)
        .number(OVTRELON_TRACE_KEY_CODE, status->code)
        .flag(OVTRELON_TRACE_KEY_WARNING_DROPPED, status->code > 0);
    if (exception != nullptr) line.text(OVTRELON_TRACE_KEY_EXCEPTION, exception);
}

// Writes the "held_failure" line of a create whose status already held a
// failure.
void traceHeldFailure(const Status* status) noexcept {
    Line line(Step::heldFailure);
    if (!line) return;
    try {
        const std::string message = OVTRELON_TRACE_HELD_FAILURE_HEAD +
                                    std::to_string(status->code) + OVTRELON_TRACE_HELD_FAILURE_TAIL;
        line.failed()
            .number(OVTRELON_TRACE_KEY_CODE, status->code)
            .text(OVTRELON_TRACE_KEY_MESSAGE, message.c_str());
    } catch (...) {
        // No line without its message.
    }
}

// Runs call, a status-reporting call, with a status of its own and the
// record that receives the system's facts of its failure, and ends line, the
// step's line, with the outcome: report adds what the step shows either way
// (ok says whether the call succeeded), then a failure adds its members. The
// line is written, then the failure thrown as the status's scope ends.
template <typename StepLine, typename Call, typename Report>
void runStep(StepLine&& line, Call&& call, Report&& report) {
    overr::ScopedStatus status;
    ovhosk::SystemFacts facts;
    call(status.get(), &facts);
    const bool ok = !err::holdsFailure(status.get());
    report(line, ok);
    if (!ok) line.failure(status.get(), facts);
    line.write();
}

// Runs call, a status-reporting call, with a status of its own, whose
// failure is thrown as its scope ends.
template <typename Call>
void runStep(Call&& call) {
    overr::ScopedStatus status;
    call(status.get());
}

// Calls the plug-in's entry point; an exception that it lets out becomes the failure that the
// boundary would record, in place of the plug-in's status, while the plug-in is still loaded.
Trelon* callEntryPoint(const TrelonEntry& entry, const char* name, const char* registrationInfo,
                       Status* status) {
    const ovtrelonmgr::UncaughtCount uncaught;
    try {
        return entry.create(name, registrationInfo, status);
    } catch (...) {
        uncaught.settle(entry.library);
        overr::Exception failure;
        recordCurrentException(&failure.status, BoundaryKind::trelonCreation);
        if (ovtrelonmgr::trace::active())
            tracePluginResult(nullptr, &failure.status, currentExceptionText());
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
    TrelonEntry& operator*() const { return *entry_; }
    TrelonEntry* take() {
        TrelonEntry* entry = entry_;
        entry_ = nullptr;
        return entry;
    }

private:
    TrelonEntry* entry_;
};

// Writes the "registration_file" line of a file that did not open: error is
// the errno value that opening left (0 when unknown).
void traceUnopened(const char* path, size_t directoryLength, int error) noexcept {
    Line line(Step::registrationFile);
    line.failed()
        .text(OVTRELON_TRACE_KEY_DIRECTORY, path, directoryLength)
        .text(OVTRELON_TRACE_KEY_PATH, path);
    if (!line) return;
    if (error == 0) {
        line.text(OVTRELON_TRACE_KEY_ERROR, "the file cannot be opened");
        return;
    }
    try {
        line.text(OVTRELON_TRACE_KEY_ERROR, std::generic_category().message(error).c_str());
    } catch (...) {
        line.text(OVTRELON_TRACE_KEY_ERROR, "the file cannot be opened");
    }
    line.number(OVTRELON_TRACE_KEY_SYSTEM_CODE, error);
}

// Writes the "json_validation" line of a registration text that is not
// JSON, with the place of the error.
void traceInvalidJson(const char* text, const jpar_ErrorInfo& error) noexcept {
    Line line(Step::jsonValidation);
    if (!line) return;
    const auto offset = static_cast<size_t>(error.errorPos - text);
    size_t lineNumber;
    size_t column;
    ovtrelonmgr::trace::lineAndColumn(text, offset, &lineNumber, &column);
    line.flag(OVTRELON_TRACE_KEY_OK, false)
        .failed()
        .text(OVTRELON_TRACE_KEY_JPAR_ERROR, jpar_errorName(error.errorCode))
        .number(OVTRELON_TRACE_KEY_OFFSET, static_cast<long long>(offset))
        .number(OVTRELON_TRACE_KEY_LINE, static_cast<long long>(lineNumber))
        .number(OVTRELON_TRACE_KEY_COLUMN, static_cast<long long>(column));
}

// Throws the standard stream failure as a stream with exceptions on throws
// it for a file that it could not open or read: through the standard
// library's own throw, which the stream's clear() calls with its name, so
// that the type and the text (a translated one included) are the stream's.
// It is thrown here rather than by a stream: a stream brings the standard
// library's locales and their facets, which would more than double the
// library's code and the work of loading it, for this one text.
[[noreturn]] void throwStreamFailure() { std::__throw_ios_failure("basic_ios::clear"); }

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
        runStep(
            Line(Step::sharedDir)
                .text(OVTRELON_TRACE_KEY_KEY, OVTRELON_SHARED_DIR_KEY)
                .text(OVTRELON_TRACE_KEY_VALUE_NAME, OVTRELON_SHARED_DIR_VALUE)
                .registryRoot(),
            [&](Status* status, ovhosk::SystemFacts* facts) { getSharedDir(path, status, facts); },
            [&](Line& line, bool ok) {
                if (ok) line.text(OVTRELON_TRACE_KEY_DIR, path.c_str());
            });
        path += kPluginsFolder;
    }
    const size_t directoryLength = path.size();
    path += '\\';
    path += name;
    path += ".json";

    ovhosk::platform::InputFile file(path.c_str());
    if (!file.isOpen()) {
        traceUnopened(path.c_str(), directoryLength, file.openError());
        throwStreamFailure();
    }
    const int64_t size = file.size();
    if (size < 0) throwStreamFailure();
    Line(Step::registrationFile)
        .text(OVTRELON_TRACE_KEY_DIRECTORY, path.c_str(), directoryLength)
        .text(OVTRELON_TRACE_KEY_PATH, path.c_str())
        .number(OVTRELON_TRACE_KEY_SIZE, size);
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
        traceInvalidJson(buffer.data(), error);
        overr::Exception failure;
        DescriptionWriter writer =
            beginManagerFailure(&failure.status, kJsonInvalid, OVERR_HERE(kMainFile));
        writer = addString(writer, "json", buffer.data());
        writer = addString(writer, "error_pos", error.errorPos);
        addString(writer, "jpar_error", jpar_errorName(error.errorCode));
        throw failure;
    }
    Line(Step::jsonValidation).flag(OVTRELON_TRACE_KEY_OK, true);
}

StatusString getLibraryPath(const char* registrationInfo) {
    uint32_t count = 0;
    const char* raw = jpar_getString(jpar_findMember(registrationInfo, kLibraryPathKey), &count);
    if (count == 0) {
        Line(Step::libraryPath)
            .failed()
            .flag(OVTRELON_TRACE_KEY_OK, false)
            .number(OVTRELON_TRACE_KEY_CODE, kNoLibraryPath.code.code);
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
    runStep([&](Status* status) {
        path.assign(decoded.data(), static_cast<uint32_t>(std::strlen(decoded.data())), status);
    });
    Line(Step::libraryPath).text(OVTRELON_TRACE_KEY_PATH, path.c_str());
    return path;
}

TrelonEntry* createTrelonEntry(const char* name, const char* directory,
                               RegistrationBuffer& buffer) {
    readRegistrationFile(name, directory, buffer);
    StatusString path = getLibraryPath(buffer.data());
    runStep(
        Line(Step::expandedPath),
        [&](Status* status, ovhosk::SystemFacts* facts) {
            expandLibraryPath(name, path, status, facts);
        },
        [&](Line& line, bool ok) {
            if (ok) line.text(OVTRELON_TRACE_KEY_PATH, path.c_str());
        });
    PendingEntry entry;
    runStep(
        Line(Step::load).text(OVTRELON_TRACE_KEY_PATH, path.c_str()),
        [&](Status* status, ovhosk::SystemFacts* facts) {
            entry->library = ovdynlib_load(path.c_str(), status, facts);
        },
        [&](Line& line, bool ok) {
            line.flag(OVTRELON_TRACE_KEY_OK, ok);
            if (ok) line.pointer(OVTRELON_TRACE_KEY_LIBRARY, entry->library);
        });
    runStep(
        Line(Step::entryPoint).text(OVTRELON_TRACE_KEY_SYMBOL, OVTRELON_ENTRY_POINT_NAME),
        [&](Status* status, ovhosk::SystemFacts* facts) {
            entry->create = reinterpret_cast<OvtrelonCreateFn>(
                ovdynlib_getSymbol(entry->library, status, facts));
        },
        [](Line& line, bool ok) { line.flag(OVTRELON_TRACE_KEY_OK, ok); });
    {
        // A failure of the plug-in reaches the host with the plug-in's own
        // code and description; a warning is dropped with the status. A
        // failure is thrown as the scope ends.
        overr::ScopedStatus status;
        entry->translator = callEntryPoint(*entry, name, buffer.data(), status.get());
        tracePluginResult(entry->translator, status.get(), nullptr);
        if (entry->translator == nullptr && !err::holdsFailure(status.get())) {
            beginManagerFailure(status.get(), kNoTranslator, OVERR_HERE(kMainFile));
        } else if (!err::holdsFailure(status.get()) && entry->translator->release == nullptr) {
            beginManagerFailure(status.get(), kNoRelease, OVERR_HERE(kMainFile));
        }
    }
    return entry.take();
}

Session* OVTRELON_CALL ovtrelonmgr_createSession(Status* status) {
    ovtrelonmgr::trace::Request request(ovtrelonmgr::trace::Call::createSession, nullptr);
    if (status == nullptr) return request.finish(status, nullptr);
    if (err::holdsFailure(status)) {
        traceHeldFailure(status);
        return request.finish(status, nullptr);
    }
    Session* session =
        runGuarded(status, BoundaryKind::sessionCreation, [] { return new Session; });
    if (session != nullptr) session->traceMode = request.mode();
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
        traceHeldFailure(status);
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
        Line(Step::link)
            .pointer(OVTRELON_TRACE_KEY_TRANSLATOR, entry->translator)
            .number(OVTRELON_TRACE_KEY_ENTRIES, static_cast<long long>(session->entryCount));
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
