// Linked into the shared library alone, and only where the library carries
// its own copy of the C++ runtime (cmake/system/Linux.cmake).
//
// The runtime throws and catches through the unwinder, and a process has one
// unwinder, libgcc_s: an exception that a plug-in lets out is thrown by the
// plug-in's runtime and walked by libgcc_s, which calls the manager's
// handlers, and they read and steer that walk through the unwinder's
// functions. A second, static unwinder would not know the first one's walk.
// Named as a needed library, libgcc_s would be loaded and resolved in every
// process that links the manager, before anything is thrown. The library
// defines instead the unwinder functions that its runtime calls, and passes
// each call on to libgcc_s, loaded (or, in a C++ process, found loaded) on
// the first call. It is kept to the end of the process: an exception in
// flight may need it at any time.
//
// The link keeps libgcc_s off the needed list only while every unwinder
// function that the library calls is defined here; the export check of the
// build (tests/checkExports.cmake) fails when one is missing.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#include <unwind.h>

namespace {

struct Unwinder {
    _Unwind_Reason_Code (*raiseException)(_Unwind_Exception*);
    void (*resume)(_Unwind_Exception*);
    _Unwind_Reason_Code (*resumeOrRethrow)(_Unwind_Exception*);
    void (*deleteException)(_Unwind_Exception*);
    _Unwind_Ptr (*getIPInfo)(_Unwind_Context*, int*);
    void (*setIP)(_Unwind_Context*, _Unwind_Ptr);
    void (*setGR)(_Unwind_Context*, int, _Unwind_Word);
    void* (*getLanguageSpecificData)(_Unwind_Context*);
    _Unwind_Ptr (*getRegionStart)(_Unwind_Context*);
    _Unwind_Ptr (*getDataRelBase)(_Unwind_Context*);
    _Unwind_Ptr (*getTextRelBase)(_Unwind_Context*);
};

Unwinder unwinder;
pthread_once_t unwinderFound = PTHREAD_ONCE_INIT;

// Without the unwinder nothing can be thrown or caught: says why and ends the
// process, as a process whose needed libgcc_s is missing ends at its start.
[[noreturn]] void noUnwinder() {
    static const char kPrefix[] = "libovtrelonmgr: cannot load the unwinder: ";
    const char* reason = dlerror();
    if (reason == nullptr) reason = "libgcc_s.so.1";
    // Nothing more can be done if standard error takes nothing.
    (void)!write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
    (void)!write(STDERR_FILENO, reason, std::strlen(reason));
    (void)!write(STDERR_FILENO, "\n", 1);
    std::abort();
}

template <typename Function>
void find(void* library, Function*& slot, const char* name) {
    void* address = dlsym(library, name);
    if (address == nullptr) noUnwinder();
    slot = reinterpret_cast<Function*>(address);
}

void findUnwinder() {
    void* library = dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) noUnwinder();
    find(library, unwinder.raiseException, "_Unwind_RaiseException");
    find(library, unwinder.resume, "_Unwind_Resume");
    find(library, unwinder.resumeOrRethrow, "_Unwind_Resume_or_Rethrow");
    find(library, unwinder.deleteException, "_Unwind_DeleteException");
    find(library, unwinder.getIPInfo, "_Unwind_GetIPInfo");
    find(library, unwinder.setIP, "_Unwind_SetIP");
    find(library, unwinder.setGR, "_Unwind_SetGR");
    find(library, unwinder.getLanguageSpecificData, "_Unwind_GetLanguageSpecificData");
    find(library, unwinder.getRegionStart, "_Unwind_GetRegionStart");
    find(library, unwinder.getDataRelBase, "_Unwind_GetDataRelBase");
    find(library, unwinder.getTextRelBase, "_Unwind_GetTextRelBase");
}

const Unwinder& theUnwinder() {
    pthread_once(&unwinderFound, findUnwinder);
    return unwinder;
}

}  // namespace

// The runtime's calls, each passed on as it is. A call that walks the stack
// starts from its caller's frame, which these plain calls leave as it was:
// they call on in tail position, or else keep a frame that the unwinder
// walks through like any other.
extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier): the unwinder's own names

_Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception* exception) {
    return theUnwinder().raiseException(exception);
}

void _Unwind_Resume(_Unwind_Exception* exception) { theUnwinder().resume(exception); }

_Unwind_Reason_Code _Unwind_Resume_or_Rethrow(_Unwind_Exception* exception) {
    return theUnwinder().resumeOrRethrow(exception);
}

void _Unwind_DeleteException(_Unwind_Exception* exception) {
    theUnwinder().deleteException(exception);
}

_Unwind_Ptr _Unwind_GetIPInfo(_Unwind_Context* context, int* beforeInstruction) {
    return theUnwinder().getIPInfo(context, beforeInstruction);
}

void _Unwind_SetIP(_Unwind_Context* context, _Unwind_Ptr address) {
    theUnwinder().setIP(context, address);
}

void _Unwind_SetGR(_Unwind_Context* context, int index, _Unwind_Word value) {
    theUnwinder().setGR(context, index, value);
}

void* _Unwind_GetLanguageSpecificData(_Unwind_Context* context) {
    return theUnwinder().getLanguageSpecificData(context);
}

_Unwind_Ptr _Unwind_GetRegionStart(_Unwind_Context* context) {
    return theUnwinder().getRegionStart(context);
}

_Unwind_Ptr _Unwind_GetDataRelBase(_Unwind_Context* context) {
    return theUnwinder().getDataRelBase(context);
}

_Unwind_Ptr _Unwind_GetTextRelBase(_Unwind_Context* context) {
    return theUnwinder().getTextRelBase(context);
}

// NOLINTEND(bugprone-reserved-identifier): the unwinder's own names
}
