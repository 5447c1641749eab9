/* ovtrelon-demo-host: creates the demo translator and shows what it got.
 *
 *   ovtrelon-demo-host [NAME [DIRECTORY]]
 *
 * NAME defaults to demo and DIRECTORY to the default registration directory.
 * A translator of another plug-in is refused: the host reads the demo's own
 * object, which another plug-in's translator is not. */
#if !defined(_WIN32)
#define _GNU_SOURCE /* dladdr */
#endif
#include "demoTrelon.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Whether the translator's release function lies in the demo's library
 * (DEMO_LIBRARY_NAME), which loaded it; file names the library it lies in. */
static int isDemoTranslator(const Trelon* translator, char* file, size_t size) {
    const char* base;
    file[0] = '\0';
    if (translator->release == NULL) return 0;
#if defined(_WIN32)
    {
        HMODULE module = NULL;
        DWORD length;
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                (LPCSTR)(void*)translator->release, &module))
            return 0;
        length = GetModuleFileNameA(module, file, (DWORD)size);
        if (length == 0 || length >= size) return 0;
        base = strrchr(file, '\\') != NULL ? strrchr(file, '\\') + 1 : file;
        return _stricmp(base, DEMO_LIBRARY_NAME) == 0;
    }
#else
    {
        Dl_info info;
        if (dladdr((void*)translator->release, &info) == 0 || info.dli_fname == NULL) return 0;
        snprintf(file, size, "%s", info.dli_fname);
        base = strrchr(file, '/') != NULL ? strrchr(file, '/') + 1 : file;
        return strcmp(base, DEMO_LIBRARY_NAME) == 0;
    }
#endif
}

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "demo";
    const char* directory = argc > 2 ? argv[2] : NULL;
    /* No description is asked for: ovtrelon-probe shows it. */
    Status status = {0, 0, NULL, NULL};
    Session* session = ovtrelonmgr_createSession(&status);
    Trelon* translator =
        session ? ovtrelonmgr_createTrelon(session, name, &status, directory) : NULL;
    char library[4096];
    int result = 1;
    if (translator != NULL && !isDemoTranslator(translator, library, sizeof library)) {
        fprintf(stderr,
                "ovtrelon-demo-host: the translator \"%s\" is not the demo's (its library is %s, "
                "not %s): this host shows only what the demo translator received; "
                "ovtrelon-probe %s creates any translator\n",
                name, library[0] != '\0' ? library : "unknown", DEMO_LIBRARY_NAME, name);
        result = 2;
    } else if (translator != NULL) {
        const DemoTrelon* demo = (const DemoTrelon*)translator;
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
