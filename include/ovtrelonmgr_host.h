/*
 * ovtrelonmgr_host.h - ready-made status handling for hosts written in C.
 *
 * Everything here is static inline: it compiles into the host and uses the
 * host's own C runtime (malloc and free), so the buffer it makes belongs to
 * the host whichever runtime the library was built with. The library
 * exports nothing of it.
 *
 *     Status status;
 *     ovtrelonhost_initStatus(&status);
 *     ... ovtrelonmgr_createTrelon(session, name, &status, NULL) ...
 *     ovtrelonhost_clearStatus(&status);   before the status is used again
 *     ...
 *     ovtrelonhost_freeStatus(&status);    when the host is done with it
 *
 * ovtrelonhost_errorName(status.code) names the library's error constants.
 */
#ifndef OVTRELONMGR_HOST_H
#define OVTRELONMGR_HOST_H

#include "ovtrelonmgr.h"
#include "ovtrelonmgr_trace.h"

#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A status callback that keeps the description buffer on the C heap, as
 * ReallocJson describes: size 0 frees the buffer; a size at or below the
 * capacity changes nothing; a larger size makes a zero-filled buffer of at
 * least that size (more when the text needs it) holding the same text, or
 * "{}" when there was none, with 'J' in its last byte. Returns false, the
 * status unchanged, when the heap has no room. Use it only for buffers that
 * it made itself. */
static inline bool OVTRELON_CALL ovtrelonhost_reallocJson(Status* status, uint32_t size) {
    const char* text;
    size_t length;
    uint32_t capacity;
    char* buffer;
    if (size == 0) {
        free(status->json);
        status->json = NULL;
        status->capacity = 0;
        return true;
    }
    if (size <= status->capacity) return true;
    text = status->json != NULL ? status->json : "{}";
    length = strlen(text);
    if (length > UINT32_MAX - 2) return false;
    capacity = (uint32_t)length + 2 > size ? (uint32_t)length + 2 : size;
    buffer = (char*)calloc(capacity, 1);
    if (buffer == NULL) return false;
    memcpy(buffer, text, length);
    buffer[capacity - 1] = 'J';
    free(status->json);
    status->json = buffer;
    status->capacity = capacity;
    return true;
}

/* Prepares a fresh status: code 0, no buffer, ovtrelonhost_reallocJson. */
static inline void ovtrelonhost_initStatus(Status* status) {
    status->code = 0;
    status->capacity = 0;
    status->reallocJson = ovtrelonhost_reallocJson;
    status->json = NULL;
}

/* Makes a used status ready for the next call: code 0 and, when it has a
 * buffer, the description "{}" in the buffer's layout. The buffer is kept.
 * A create function called with a status that still holds a failure
 * returns null at once, so clear the status before every reuse. */
static inline void ovtrelonhost_clearStatus(Status* status) {
    status->code = 0;
    if (status->json != NULL && status->capacity >= 4) {
        memset(status->json, 0, status->capacity);
        status->json[0] = '{';
        status->json[1] = '}';
        status->json[status->capacity - 1] = 'J';
    }
}

/* Releases the status's buffer through its own callback (json null,
 * capacity 0 afterwards when the callback releases it). The code stays. */
static inline void ovtrelonhost_freeStatus(Status* status) {
    if (status->json != NULL && status->reallocJson != NULL) status->reallocJson(status, 0);
}

/* The name of the library's error constant for code, as descriptions carry
 * it in "error_constant" ("ovplexerr_resourceNotFound" for -52006), or NULL
 * for a code that is not one of the library's (0, a warning, a plug-in's
 * own code). */
static inline const char* ovtrelonhost_errorName(int32_t code) {
    return ovtrelontrace_codeName(code);
}

#ifdef __cplusplus
}
#endif

#endif /* OVTRELONMGR_HOST_H */
