/*
 * ovtrelonmgr.h - the translator manager's public interface.
 *
 * A host creates a session, asks it for translators by name, and destroys
 * them one at a time or all together with the session. Plug-ins compile
 * against this header too: it fixes the entry point and the translator
 * object's leading fields.
 *
 * Conventions:
 *  1. Errors come back through a Status that the caller owns. A negative
 *     code is a failure, a positive code a warning, 0 nothing to report.
 *     A create function called with a status that already holds a failure
 *     returns null at once and leaves the status untouched.
 *  2. The status's json buffer belongs to the status and is resized only
 *     through its own reallocJson callback. The library asks a host's
 *     callback to enlarge the buffer, never to release it: releasing the
 *     host's buffer is the host's business. A null reallocJson is never
 *     called; it is treated as a callback that refuses every request.
 *  3. The buffer, when present, holds a JSON object text ending in a zero
 *     byte, zero fill up to the last byte, and the end marker 'J' in the
 *     last byte (capacity - 1).
 *  4. Text is UTF-8 and NUL-terminated everywhere. The registration text
 *     and the name passed to a plug-in are valid only during the call.
 *  5. On 32-bit Windows every function and callback here uses __cdecl,
 *     whatever the compiler's default.
 *  6. Only the directory of ovtrelonmgr_createTrelon may be null; the
 *     destroy functions ignore a null session or translator, and the
 *     create functions return null without touching anything when the
 *     status is null.
 */
#ifndef OVTRELONMGR_H
#define OVTRELONMGR_H

/* <X11/Xlib.h> defines Status as a macro for int, which would rename the
 * status record below: include this header first. */
#if defined(Status)
#error \
    "ovtrelonmgr.h: Status is a macro here (<X11/Xlib.h> defines it as int): include ovtrelonmgr.h (or ovtrelonmgr_host.h, ovtrelonmgr.hpp) before <X11/Xlib.h>"
#endif

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define OVTRELON_CALL __cdecl
#else
#define OVTRELON_CALL
#endif

/* The destroy functions throw nothing: an exception out of a translator's
 * release ends the process (std::terminate). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define OVTRELONMGR_NOEXCEPT noexcept
#else
#define OVTRELONMGR_NOEXCEPT
#endif

/* The four functions are exported when the library itself is built and
 * imported by hosts on Windows, so that a host's compiler calls them
 * through the import table and an MSVC-style linker finds them in
 * ovtrelonmgr.lib. A host that loads the DLL with GetProcAddress uses the
 * same declarations for its function pointer types. */
#if defined(_WIN32)
#if defined(OVTRELONMGR_BUILDING)
#define OVTRELONMGR_API __declspec(dllexport)
#else
#define OVTRELONMGR_API __declspec(dllimport)
#endif
#elif defined(OVTRELONMGR_BUILDING)
#define OVTRELONMGR_API __attribute__((visibility("default")))
#else
#define OVTRELONMGR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Failure codes that the library itself sets. Their names are the texts
 * that descriptions carry as "error_constant".
 *
 * OVTRELONMGR_ERROR_CODES(X, Y) calls X(name, code) for the first of them
 * and Y(name, code) for each after it, in this order; pass one macro twice
 * unless the first needs telling apart (the enumerators below are joined by
 * commas that way, as C89 and C++98 want). The enumerators and every name
 * lookup of them (ovtrelonhost_errorName) are made from it:
 *   - ovplexerr_memoryFull: an allocation failed;
 *   - ovplexerr_softwareFaultPLEXInternalUseOnly: an unexpected exception
 *     reached the library's boundary;
 *   - ovplexerr_invalidParameter: a value given to the library cannot be
 *     used;
 *   - ovplexerr_resourceNotFound: something to be read is missing, empty or
 *     unreadable. */
#define OVTRELONMGR_ERROR_CODES(X, Y)                     \
    X(ovplexerr_memoryFull, -52000)                       \
    Y(ovplexerr_softwareFaultPLEXInternalUseOnly, -52003) \
    Y(ovplexerr_invalidParameter, -52005)                 \
    Y(ovplexerr_resourceNotFound, -52006)

/* NOLINTNEXTLINE(bugprone-macro-parentheses): name is the enumerator declared */
#define OVTRELONMGR_ERROR_FIRST_(name, code) name = code
/* NOLINTNEXTLINE(bugprone-macro-parentheses): name is the enumerator declared */
#define OVTRELONMGR_ERROR_NEXT_(name, code) , name = code
enum { OVTRELONMGR_ERROR_CODES(OVTRELONMGR_ERROR_FIRST_, OVTRELONMGR_ERROR_NEXT_) };
#undef OVTRELONMGR_ERROR_FIRST_
#undef OVTRELONMGR_ERROR_NEXT_

typedef struct Status Status;

/* Resizes or releases status->json.
 *  - size 0: releases the buffer (json null, capacity 0) and returns true.
 *  - size <= capacity: changes nothing and returns true.
 *  - otherwise: makes json point to a buffer of at least size bytes that
 *    holds the same text (or "{}" when there was none) in the layout of
 *    convention 3, sets capacity to its real size and returns true; or
 *    returns false and leaves the status as it was.
 * Returning true for a size above 0 promises capacity >= size afterwards.
 * The library treats an answer of true that leaves json null, capacity below
 * size or a last byte other than the end marker as a refusal. It cannot
 * tell a capacity larger than the buffer really is: the callback must never
 * claim more than it gave, and it must not throw (or let any exception or
 * longjmp leave it). */
typedef bool(OVTRELON_CALL* ReallocJson)(Status* status, uint32_t size);

/* The error channel of every create function.
 * Whoever supplies reallocJson (a host for its status, the library for the
 * plug-in's) must keep its promise: a callback that returns true must have
 * made capacity at least the size asked for and json a buffer of that
 * capacity in the layout of convention 3. It must not claim more capacity
 * than it made, and it must not throw or unwind: it is called from C code
 * that cannot pass an exception on. A host's ready callback is in
 * ovtrelonmgr_host.h. */
struct Status {
    int32_t code;            /* 0, a failure (< 0) or a warning (> 0) */
    uint32_t capacity;       /* size of the json buffer; 0 without one */
    ReallocJson reallocJson; /* the owner's resize-or-release callback */
    char* json;              /* the error description, or null */
};

/* A translator object as far as the manager knows it. The plug-in owns it;
 * the manager calls release exactly once, while the plug-in's library is
 * still loaded, and never touches the object afterwards. release is
 * required: every object that an entry point returns without a failure has
 * a release function, which runs on the thread that destroys the translator
 * and lets no exception out. A translator whose release is null is refused
 * at creation (-52005, "plugin returned a translator without release").
 * Further fields belong to the plug-in and its hosts. */
typedef struct Trelon Trelon;
struct Trelon {
    void* pluginData;
    void(OVTRELON_CALL* release)(Trelon* translator);
};

/* The plug-in's entry point, exported as "ovtrelon_exported_create".
 * It is called with the host's name pointer, the registration file's whole
 * text and a status with code 0, no buffer and the library's own callback.
 * On success it leaves code 0 (or a warning, which the manager drops) and
 * returns a new object. On failure it sets a negative code, may describe
 * the failure through status->reallocJson, and frees what it made: the
 * pointer it returns then is ignored. It lets no exception out: on Linux
 * one that escapes all the same becomes the create's failure (-52003, or
 * -52000 and -52006 for std::bad_alloc and std::ios_base::failure); a
 * mingw-built Windows plug-in's exception ends the process, since its
 * unwinder cannot reach the library's frames. */
typedef Trelon*(OVTRELON_CALL* OvtrelonCreateFn)(const char* name, const char* registrationInfo,
                                                 Status* status);

#define OVTRELON_ENTRY_POINT_NAME "ovtrelon_exported_create"

/* --- For plug-ins: defining the entry point -------------------------------
 * OVTRELON_DEFINE_CREATE(name, info, status) { ...; return translator; }
 * opens the definition of the entry point with the parameter names given:
 *   Trelon* ovtrelon_exported_create(const char* name, const char* info,
 *                                    Status* status)
 * with C linkage (also in C++), exported from the library whatever its
 * default visibility (__declspec(dllexport) on Windows, default visibility
 * elsewhere) and __cdecl on 32-bit Windows, so that the manager finds it by
 * the exact name "ovtrelon_exported_create". Only plug-ins use it: the
 * manager neither defines nor exports the entry point. */
#if defined(_WIN32)
#define OVTRELON_PLUGIN_EXPORT __declspec(dllexport)
#else
#define OVTRELON_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define OVTRELON_EXTERN_C extern "C"
#else
#define OVTRELON_EXTERN_C
#endif
/* NOLINTBEGIN(bugprone-macro-parentheses): the arguments are parameter names */
#define OVTRELON_DEFINE_CREATE(nameParam, infoParam, statusParam)                            \
    OVTRELON_EXTERN_C OVTRELON_PLUGIN_EXPORT Trelon* OVTRELON_CALL ovtrelon_exported_create( \
        const char* nameParam, const char* infoParam, Status* statusParam)
/* NOLINTEND(bugprone-macro-parentheses): the end of the macro above */

/* The entry point's prototype. A definition with another calling convention
 * (__stdcall), return type or parameter list is a compile error in C and in
 * C++, instead of a library that loads and then corrupts the caller's stack.
 * A plain definition after this header takes its C linkage, its export and
 * __cdecl from here. Hosts never define it, and declaring it costs them
 * nothing. */
OVTRELON_EXTERN_C OVTRELON_PLUGIN_EXPORT Trelon* OVTRELON_CALL
ovtrelon_exported_create(const char* name, const char* registrationInfo, Status* status);
/* --- end of the entry point definition ----------------------------------- */

typedef struct Session Session;

/* Threads: the library takes no locks and starts no threads. One session is
 * used by one thread at a time (the four functions on it, and its
 * translators' entry points and release, which run on the calling thread);
 * different sessions share nothing and may be used on different threads at
 * once. */

/* Returns a new, empty session, or null on failure (out of memory, recorded
 * in status). Returns null at once when status holds a failure; a warning
 * in it stays. */
OVTRELONMGR_API Session* OVTRELON_CALL ovtrelonmgr_createSession(Status* status);

/* Releases every translator of the session, oldest first, each before its
 * library is unloaded, then frees the session. Called from inside a
 * plug-in's entry point or a translator's release that runs in a call on
 * the same session, it destroys the session when that outermost call ends;
 * a translator whose creation was under way then is released at once and
 * that create call returns null with -52005 ("session destroyed during the
 * call"). An exception out of a release ends the process. */
OVTRELONMGR_API void OVTRELON_CALL ovtrelonmgr_destroySession(Session* session)
    OVTRELONMGR_NOEXCEPT;

/* Creates the translator registered as <directory>\<name>.json, or, with a
 * null directory, in the default registration directory under the shared
 * directory. Returns the plug-in's translator object, kept in the session
 * until it is destroyed; or null with the failure recorded in status.
 * The name becomes part of a file path unchecked: a name holding "..\" or
 * a separator reaches files outside the directory, so a host that takes
 * names from untrusted input checks them itself. */
OVTRELONMGR_API Trelon* OVTRELON_CALL ovtrelonmgr_createTrelon(Session* session, const char* name,
                                                               Status* status,
                                                               const char* directory);

/* Releases the translator and unloads its library. A translator that this
 * session did not create, or that is already being released, is ignored.
 * An exception out of its release ends the process. */
OVTRELONMGR_API void OVTRELON_CALL ovtrelonmgr_destroyTrelon(Session* session, Trelon* translator)
    OVTRELONMGR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* OVTRELONMGR_H */
