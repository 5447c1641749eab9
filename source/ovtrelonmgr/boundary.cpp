// The count of uncaught exceptions around a plug-in's code.
#include "ovtrelonmgr/boundary.h"

#include "ovhosk/platform/platform.h"

#include <cxxabi.h>
#include <exception>

namespace {

// The per-thread record of a C++ runtime, as the Itanium C++ ABI lays it out
// (__cxa_eh_globals): the exceptions being handled and the count of those
// thrown and not yet caught.
struct ExceptionGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

using GetExceptionGlobals = ExceptionGlobals* (*)();

}  // namespace

namespace ovtrelonmgr {

UncaughtCount::UncaughtCount() noexcept : before_(std::uncaught_exceptions()) {}

void UncaughtCount::settle(ovhosk::platform::ModuleHandle module) const noexcept {
    // Within a handler of an exception of its own, this runtime counts as
    // many uncaught exceptions as before the throw.
    if (std::uncaught_exceptions() >= before_) return;
    auto* const own = reinterpret_cast<ExceptionGlobals*>(abi::__cxa_get_globals());
    ++own->uncaughtExceptions;
    // The runtime that the plug-in's library resolves, when it is another.
    ovhosk::platform::SystemFailure failure;
    const auto other = reinterpret_cast<GetExceptionGlobals>(
        ovhosk::platform::getProcAddress(module, "__cxa_get_globals", &failure));
    if (other == nullptr) return;
    ExceptionGlobals* const theirs = other();
    if (theirs != own && theirs->uncaughtExceptions > 0) --theirs->uncaughtExceptions;
}

}  // namespace ovtrelonmgr
