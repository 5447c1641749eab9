/* ovtrelon-demo-host: creates the demo translator and shows what it got.
 *
 *   ovtrelon-demo-host [NAME [DIRECTORY]]
 *
 * NAME defaults to demo and DIRECTORY to the default registration directory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "demoTrelon.h"

static bool OVTRELON_CALL grow(Status* status, uint32_t size) {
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

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "demo";
    const char* directory = argc > 2 ? argv[2] : NULL;
    Status status = {0, 0, grow, NULL};
    Session* session = ovtrelonmgr_createSession(&status);
    DemoTrelon* demo =
        session ? (DemoTrelon*)ovtrelonmgr_createTrelon(session, name, &status, directory) : NULL;
    int result = 1;
    if (demo != NULL) {
        printf("%s\n", demo->greeting);
        printf("(the translator \"%s\" received its name and %u bytes of registration text)\n",
               demo->name, (unsigned)strlen(demo->registrationInfo));
        result = 0;
    } else {
        printf("no translator: code %d\n%s\n", (int)status.code, status.json ? status.json : "");
    }
    ovtrelonmgr_destroySession(session);
    free(status.json);
    return result;
}
