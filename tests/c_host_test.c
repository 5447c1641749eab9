/* A host written in plain C: the public header compiles as C and the four
 * functions link and behave from C. */
#include "ovtrelonmgr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

/* A host callback that keeps its buffer on the C heap. */
static bool OVTRELON_CALL hostRealloc(Status* status, uint32_t size) {
    char* buffer;
    if (size == 0) {
        free(status->json);
        status->json = NULL;
        status->capacity = 0;
        return true;
    }
    if (size <= status->capacity) return true;
    buffer = (char*)calloc(size, 1);
    if (buffer == NULL) return false;
    strcpy(buffer, status->json != NULL ? status->json : "{}");
    buffer[size - 1] = 'J';
    free(status->json);
    status->json = buffer;
    status->capacity = size;
    return true;
}

int main(void) {
    Status status = {0, 0, hostRealloc, NULL};
    Status failed = {-7, 0, hostRealloc, NULL};
    Session* session = ovtrelonmgr_createSession(&status);
    CHECK(session != NULL);
    CHECK(status.code == 0);

    CHECK(ovtrelonmgr_createSession(&failed) == NULL);
    CHECK(failed.code == -7 && failed.json == NULL);
    CHECK(ovtrelonmgr_createTrelon(session, "demo", &failed, NULL) == NULL);
    CHECK(failed.code == -7 && failed.json == NULL);

    /* A failure arrives as a code and a description in the host's buffer. */
    CHECK(ovtrelonmgr_createTrelon(session, "ovtrelon-c-host-absent", &status, ".") == NULL);
    CHECK(status.code == ovplexerr_resourceNotFound);
    CHECK(status.json != NULL && strncmp(status.json, "{\"error_constant\":", 18) == 0);
    CHECK(status.json != NULL && status.json[status.capacity - 1] == 'J');

    ovtrelonmgr_destroyTrelon(session, NULL);
    ovtrelonmgr_destroySession(session);
    free(status.json);
    if (failures == 0) printf("c host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
