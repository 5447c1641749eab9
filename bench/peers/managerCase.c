/* The manager's round of the peer benchmark. */
#include "peerCases.h"

#include <stdio.h>

/* Creates and destroys one translator within the caller's session, which successive rounds can
   share; a failed create returns 1 with nothing to destroy. */
int peerManagerRound(Session* session, const char* name, const char* directory) {
    Status status = {0, 0, NULL, NULL};
    Trelon* translator = ovtrelonmgr_createTrelon(session, name, &status, directory);
    if (translator == NULL) {
        fprintf(stderr, "manager: create failed with %d\n", (int)status.code);
        return 1;
    }
    ovtrelonmgr_destroyTrelon(session, translator);
    return 0;
}
