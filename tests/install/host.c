/* A host of the install test: creates and destroys a session through the
 * installed library. */
#include <ovtrelonmgr.h>
#include <stdio.h>

int main(void) {
    Status status = {0, 0, NULL, NULL};
    Session* session = ovtrelonmgr_createSession(&status);
    if (session == NULL || status.code != 0) return 1;
    ovtrelonmgr_destroySession(session);
    printf("host: session created and destroyed\n");
    return 0;
}
