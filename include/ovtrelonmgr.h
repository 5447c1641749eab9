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

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define OVTRELON_CALL __cdecl
#else
#define OVTRELON_CALL
#endif

#if defined(OVTRELONMGR_BUILDING) && !defined(_WIN32)
#define OVTRELONMGR_API __attribute__((visibility("default")))
#else
#define OVTRELONMGR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Failure codes that the library itself sets. Their names are the texts
 * that descriptions carry as "error_constant". */
enum {
    ovplexerr_memoryFull = -52000,
    ovplexerr_softwareFaultPLEXInternalUseOnly = -52003,
    ovplexerr_invalidParameter = -52005,
    ovplexerr_resourceNotFound = -52006
};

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

/* The error channel of every create function. */
struct Status {
    int32_t code;            /* 0, a failure (< 0) or a warning (> 0) */
    uint32_t capacity;       /* size of the json buffer; 0 without one */
    ReallocJson reallocJson; /* the owner's resize-or-release callback */
    char* json;              /* the error description, or null */
};

/* A translator object as far as the manager knows it. The plug-in owns it;
 * the manager calls release exactly once, while the plug-in's library is
 * still loaded, and never touches the object afterwards. Further fields
 * belong to the plug-in and its hosts. */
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
 * pointer it returns then is ignored. It lets no exception out. */
typedef Trelon*(OVTRELON_CALL* OvtrelonCreateFn)(const char* name, const char* registrationInfo,
                                                 Status* status);

#define OVTRELON_ENTRY_POINT_NAME "ovtrelon_exported_create"

typedef struct Session Session;

/* Returns a new, empty session, or null on failure (out of memory, recorded
 * in status). Returns null at once when status holds a failure; a warning
 * in it stays. */
OVTRELONMGR_API Session* OVTRELON_CALL ovtrelonmgr_createSession(Status* status);

/* Releases every translator of the session, oldest first, each before its
 * library is unloaded, then frees the session. */
OVTRELONMGR_API void OVTRELON_CALL ovtrelonmgr_destroySession(Session* session);

/* Creates the translator registered as <directory>\<name>.json, or, with a
 * null directory, in the default registration directory under the shared
 * directory. Returns the plug-in's translator object, kept in the session
 * until it is destroyed; or null with the failure recorded in status. */
OVTRELONMGR_API Trelon* OVTRELON_CALL ovtrelonmgr_createTrelon(Session* session, const char* name,
                                                               Status* status,
                                                               const char* directory);

/* Releases the translator and unloads its library. A translator that this
 * session did not create is ignored. */
OVTRELONMGR_API void OVTRELON_CALL ovtrelonmgr_destroyTrelon(Session* session, Trelon* translator);

#ifdef __cplusplus
}
#endif

#endif /* OVTRELONMGR_H */
