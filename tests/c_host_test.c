/* A host written in plain C: the public headers compile as C, the four
 * functions link and behave from C, and the host helpers keep a status. */
#include "ovtrelonmgr.h"
#include "ovtrelonmgr_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

static int failures = 0;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

/* The helpers' buffer layout: text, zero fill, 'J' in the last byte. */
static int hasLayout(const Status* status, const char* text) {
    uint32_t i;
    const uint32_t length = (uint32_t)strlen(text);
    if (status->json == NULL || status->capacity < length + 2) return 0;
    if (strcmp(status->json, text) != 0) return 0;
    for (i = length; i + 1 < status->capacity; ++i)
        if (status->json[i] != 0) return 0;
    return status->json[status->capacity - 1] == 'J';
}

/* The ready callback and the clearing of a status, on their own. */
static void checkHelpers(void) {
    Status status;
    ovtrelonhost_initStatus(&status);
    CHECK(status.code == 0 && status.capacity == 0 && status.json == NULL);
    CHECK(status.reallocJson == ovtrelonhost_reallocJson);

    /* Clearing a status without a buffer only resets the code. */
    status.code = -1;
    ovtrelonhost_clearStatus(&status);
    CHECK(status.code == 0 && status.json == NULL && status.capacity == 0);

    /* A first buffer holds "{}", even when asked for less than it needs. */
    CHECK(status.reallocJson(&status, 2));
    CHECK(status.capacity == 4 && hasLayout(&status, "{}"));
    CHECK(status.reallocJson(&status, 16) && status.capacity == 16 && hasLayout(&status, "{}"));
    strcpy(status.json, "{\"a\":1}");
    CHECK(status.reallocJson(&status, 8) && status.capacity == 16); /* no shrinking */
    CHECK(status.reallocJson(&status, 40) && status.capacity == 40);
    CHECK(hasLayout(&status, "{\"a\":1}"));

    /* Clearing keeps the buffer and puts "{}" back in its layout. */
    status.code = -52005;
    ovtrelonhost_clearStatus(&status);
    CHECK(status.code == 0 && status.capacity == 40 && hasLayout(&status, "{}"));

    ovtrelonhost_freeStatus(&status);
    CHECK(status.json == NULL && status.capacity == 0);
    ovtrelonhost_freeStatus(&status); /* nothing left to free */
    CHECK(status.json == NULL);
}

/* A sanitizer's runtime takes descriptors of its own to check what it
 * reports (a pipe, to see whether memory can be read), so the check below
 * runs only without one. */
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define OVTRELON_CHECK_WITHOUT_DESCRIPTORS 1
#endif

#ifdef OVTRELON_CHECK_WITHOUT_DESCRIPTORS
/* A process that has used up its file descriptors, as a busy server may,
 * still gets its failure as a code: the registration file cannot be opened,
 * and nothing else that the failure needs may take a descriptor. Run before
 * anything else fails, as the first failure of the process. */
static void checkFirstFailureWithoutDescriptors(Session* session) {
    Status status;
    int first = -1;
    int last = -1;
    int descriptor;
    ovtrelonhost_initStatus(&status);
    CHECK(status.reallocJson(&status, 1024)); /* the host's room, taken before */
    while ((descriptor = open("/dev/null", O_RDONLY)) >= 0) {
        if (first < 0) first = descriptor;
        last = descriptor;
    }
    CHECK(ovtrelonmgr_createTrelon(session, "ovtrelon-c-host-absent", &status, ".") == NULL);
    for (descriptor = first; first >= 0 && descriptor <= last; ++descriptor) close(descriptor);
    CHECK(status.code == ovplexerr_resourceNotFound);
    CHECK(status.json != NULL && strstr(status.json, "\"std_exception_what\"") != NULL);
    ovtrelonhost_freeStatus(&status);
}
#endif

int main(void) {
    Status status;
    Status failed;
    Session* session;
    checkHelpers();
    ovtrelonhost_initStatus(&status);
    ovtrelonhost_initStatus(&failed);
    failed.code = -7;
    session = ovtrelonmgr_createSession(&status);
    CHECK(session != NULL);
    CHECK(status.code == 0);
#ifdef OVTRELON_CHECK_WITHOUT_DESCRIPTORS
    checkFirstFailureWithoutDescriptors(session);
#endif

    CHECK(ovtrelonmgr_createSession(&failed) == NULL);
    CHECK(failed.code == -7 && failed.json == NULL);
    CHECK(ovtrelonmgr_createTrelon(session, "demo", &failed, NULL) == NULL);
    CHECK(failed.code == -7 && failed.json == NULL);

    /* A failure arrives as a code and a description in the host's buffer. */
    CHECK(ovtrelonmgr_createTrelon(session, "ovtrelon-c-host-absent", &status, ".") == NULL);
    CHECK(status.code == ovplexerr_resourceNotFound);
    CHECK(status.json != NULL && strncmp(status.json, "{\"error_constant\":", 18) == 0);
    CHECK(status.json != NULL && status.json[status.capacity - 1] == 'J');
    /* The helpers name the constant that the description starts with. */
    CHECK(status.json != NULL && ovtrelonhost_errorName(status.code) != NULL &&
          strncmp(status.json + 19, ovtrelonhost_errorName(status.code),
                  strlen(ovtrelonhost_errorName(status.code))) == 0);

    /* The list of the library's codes is usable from C, and names each code
     * as the helpers do. */
#define OVTRELON_C_HOST_CHECK_NAME_(name, code) \
    CHECK(name == (code) && strcmp(ovtrelonhost_errorName(name), #name) == 0);
    OVTRELONMGR_ERROR_CODES(OVTRELON_C_HOST_CHECK_NAME_, OVTRELON_C_HOST_CHECK_NAME_)
#undef OVTRELON_C_HOST_CHECK_NAME_

    /* Reused as it is, the status refuses the next create and keeps its
     * description; cleared, it takes the next failure's description. */
    CHECK(ovtrelonmgr_createTrelon(session, NULL, &status, ".") == NULL);
    CHECK(status.code == ovplexerr_resourceNotFound);
    CHECK(status.json != NULL && strstr(status.json, "argument is null") == NULL);
    ovtrelonhost_clearStatus(&status);
    CHECK(ovtrelonmgr_createTrelon(session, NULL, &status, ".") == NULL);
    CHECK(status.code == ovplexerr_invalidParameter);
    CHECK(status.json != NULL && strstr(status.json, "argument is null") != NULL);

    ovtrelonmgr_destroyTrelon(session, NULL);
    ovtrelonmgr_destroySession(session);
    ovtrelonhost_freeStatus(&status);
    if (failures == 0) printf("c host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
