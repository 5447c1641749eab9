/* A host in C: creates the translator NAME, from the registration NAME.json
 * of DIRECTORY or, without one, of the default registration directory.
 *
 *   host NAME [DIRECTORY]
 *
 * Prints what it created, or the failure's code, error constant and
 * description, and exits with 0 or 1. */
#include <ovtrelonmgr.h>

#include <ovtrelonmgr_host.h>
#include <stdio.h>

int main(int argc, char** argv) {
    Status status;
    Session* session;
    Trelon* translator = NULL;
    const char* constant;
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: host NAME [DIRECTORY]\n");
        return 2;
    }
    ovtrelonhost_initStatus(&status);
    session = ovtrelonmgr_createSession(&status);
    /* argv[2] is NULL without a DIRECTORY: the default directory. */
    if (session != NULL) translator = ovtrelonmgr_createTrelon(session, argv[1], &status, argv[2]);
    if (translator != NULL) {
        printf("host: created translator \"%s\"\n", argv[1]);
    } else {
        constant = ovtrelonhost_errorName(status.code);
        printf("host: failed with code %d (%s)\n%s\n", (int)status.code,
               constant != NULL ? constant : "not the manager's", status.json ? status.json : "");
    }
    ovtrelonmgr_destroySession(session); /* destroys its translators too */
    ovtrelonhost_freeStatus(&status);
    return translator != NULL ? 0 : 1;
}
