// The guarded region of the exported create functions: every exception that
// their work throws is recorded in the caller's status and the function
// returns null. No exception leaves the library.
#pragma once

#include "ovhosk/platform/platform.h"
#include <ovtrelonmgr.h>

namespace ovtrelonmgr {

// Which create function a region belongs to; it decides which standard
// exceptions count as expected there.
enum class BoundaryKind {
    // ovtrelonmgr_createSession: only out-of-memory is expected.
    sessionCreation,
    // ovtrelonmgr_createTrelon: stream failures and other standard
    // exceptions are expected as well.
    trelonCreation,
};

// Records the exception being handled in status. Call only from within a
// catch handler. The handlers, in order:
//  - overr::ExceptionBase: its status is merged into status (mergeStatus);
//  - std::bad_alloc: -52000 "ovplexerr_memoryFull";
//  - std::ios_base::failure: -52006 "ovplexerr_resourceNotFound" in a
//    trelonCreation region, -52003 in a sessionCreation region;
//  - any other std::exception: -52003
//    "ovplexerr_softwareFaultPLEXInternalUseOnly";
//  - anything else: -52003 without "std_exception_what".
// A standard exception's description holds "error_constant", "file"
// ("source\ovtrelonmgr\main"), "line", "component" and "std_exception_what"
// (the exception's what()); nothing is recorded when status already holds a
// failure.
void recordCurrentException(Status* status, BoundaryKind kind) noexcept;

// The count of uncaught exceptions around a call of a plug-in's code. Where
// the library carries its own copy of the C++ runtime, an exception that the
// plug-in lets out was thrown by the plug-in's runtime, which counts it as
// uncaught for good, and is caught by the library's, which counts a catch of
// an exception it never saw thrown: std::uncaught_exceptions() would be off
// by one in both from then on, and every ScopedStatus of the thread would
// misjudge how its scope ends. Made before the call; settle() puts both
// counts right.
class UncaughtCount {
public:
    UncaughtCount() noexcept;
    // Call from within the handler of the exception that the plug-in of
    // module let out. Does nothing when this runtime threw it.
    void settle(ovhosk::platform::ModuleHandle module) const noexcept;

private:
    int before_;
};

// Runs work(), which returns a pointer, and returns its result; when it
// throws, records the exception in status (recordCurrentException) and
// returns null.
template <typename Work>
auto runGuarded(Status* status, BoundaryKind kind, Work&& work) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        recordCurrentException(status, kind);
        return nullptr;
    }
}

}  // namespace ovtrelonmgr
