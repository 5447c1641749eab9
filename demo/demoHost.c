/* ovtrelon-demo-host: creates the demo translator and shows what it got.
 *
 *   ovtrelon-demo-host [NAME [DIRECTORY]]
 *
 * NAME defaults to demo and DIRECTORY to the default registration directory. */
#include "demoTrelon.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "demo";
    const char* directory = argc > 2 ? argv[2] : NULL;
    /* No description is asked for: ovtrelon-probe shows it. */
    Status status = {0, 0, NULL, NULL};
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
        printf("no translator \"%s\": code %d; ovtrelon-probe %s says why\n", name,
               (int)status.code, name);
    }
    ovtrelonmgr_destroySession(session);
    return result;
}
