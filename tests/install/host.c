/* A C host of the install test, written with the host helpers:
 *
 *   host NAME DIRECTORY
 *
 * A missing translator fails with a description; after clearing the status
 * the translator NAME of DIRECTORY is created. Exits with 0 when all holds. */
#include <ovtrelonmgr.h>

#include <ovtrelonmgr_host.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    Status status;
    Session* session;
    int ok;
    if (argc != 3) return 2;
    ovtrelonhost_initStatus(&status);
    session = ovtrelonmgr_createSession(&status);
    ok = session != NULL;
    ok = ok && ovtrelonmgr_createTrelon(session, "ovtrelon-absent", &status, argv[2]) == NULL &&
         status.code == ovplexerr_resourceNotFound && status.json != NULL &&
         strstr(status.json, "\"ovplexerr_resourceNotFound\"") != NULL;
    ovtrelonhost_clearStatus(&status);
    ok = ok && ovtrelonmgr_createTrelon(session, argv[1], &status, argv[2]) != NULL &&
         status.code == 0;
    if (!ok) printf("code %d: %s\n", (int)status.code, status.json != NULL ? status.json : "");
    ovtrelonmgr_destroySession(session);
    ovtrelonhost_freeStatus(&status);
    printf("c host: %s\n", ok ? "checks passed" : "checks failed");
    return ok ? 0 : 1;
}
