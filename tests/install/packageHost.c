/* A host linked against the package's ovtrelonmgr.lib: creates the
 * translator demo from the default registration directory, which the
 * registry names as the install note says. */
#include <ovtrelonmgr.h>

#include <ovtrelonmgr_host.h>
#include <stdio.h>

int main(void) {
    Status status;
    Session* session;
    Trelon* translator = NULL;
    ovtrelonhost_initStatus(&status);
    session = ovtrelonmgr_createSession(&status);
    if (session != NULL) translator = ovtrelonmgr_createTrelon(session, "demo", &status, NULL);
    if (translator == NULL)
        printf("package host: code %d %s\n", (int)status.code, status.json ? status.json : "");
    else
        printf("package host: created demo\n");
    ovtrelonmgr_destroySession(session);
    ovtrelonhost_freeStatus(&status);
    return translator != NULL ? 0 : 1;
}
