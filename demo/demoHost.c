/* ovtrelon-demo-host: creates the demo translator and shows what it got.
 *
 *   ovtrelon-demo-host [NAME [DIRECTORY]]
 *
 * NAME defaults to demo and DIRECTORY to the default registration directory.
 * A translator of another plug-in is refused: the host reads the demo's own
 * object, which another plug-in's translator is not. It knows the demo's
 * translators by the mark that the demo's library exports. */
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

/* Whether the translator is the demo's: the library that holds its release
 * function exports DEMO_IDENTITY_SYMBOL, from that library itself and not
 * from one it depends on. A library of another plug-in with the demo's file
 * name does not. file names the library the release lies in. */
static int isDemoTranslator(const Trelon* translator, char* file, size_t size) {
    file[0] = '\0';
    if (translator->release == NULL) return 0;
#if defined(_WIN32)
    {
        const DWORD flags =
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
        HMODULE module = NULL, owner = NULL;
        FARPROC identity;
        DWORD length;
        if (!GetModuleHandleExA(flags, (LPCSTR)(void*)translator->release, &module)) return 0;
        length = GetModuleFileNameA(module, file, (DWORD)size);
        if (length == 0 || length >= size) file[0] = '\0';
        /* An export may be forwarded to another library's. */
        identity = GetProcAddress(module, DEMO_IDENTITY_SYMBOL);
        return identity != NULL && GetModuleHandleExA(flags, (LPCSTR)(void*)identity, &owner) &&
               owner == module;
    }
#else
    {
        Dl_info release, mark;
        void* library;
        void* identity;
        int same;
        if (dladdr((void*)translator->release, &release) == 0 || release.dli_fname == NULL)
            return 0;
        snprintf(file, size, "%s", release.dli_fname);
        /* The library is loaded already: this only finds it. */
        library = dlopen(release.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
        if (library == NULL) return 0;
        /* dlsym also looks in the libraries that this one depends on. */
        identity = dlsym(library, DEMO_IDENTITY_SYMBOL);
        same =
            identity != NULL && dladdr(identity, &mark) != 0 && mark.dli_fbase == release.dli_fbase;
        dlclose(library);
        return same;
    }
#endif
}

/* Writes the probe's command line for name, so that pasting it gives the
 * probe exactly that name, after "--" lest a name like --all be read as an
 * option: plain when it is made of letters, digits and _-.,/:@+=, else in
 * single quotes for POSIX shells (each quote written '\''), or in double
 * quotes for cmd.exe. A name with other than printable ASCII, or one that
 * cmd.exe cannot carry (a quote, % or !), is left to the reader. */
static void writeProbeCommand(FILE* out, const char* name) {
#if defined(_WIN32)
    static const char kPunctuation[] = "_-.,/:@+=\\";
    static const char kUnsafe[] = "\"%!";
#else
    static const char kPunctuation[] = "_-.,/:@+=";
    static const char kUnsafe[] = "";
#endif
    const char* p;
    int plain = name[0] != '\0', carried = 1;
    for (p = name; *p != '\0'; ++p) {
        const unsigned char c = (unsigned char)*p;
        const int alphanumeric =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        plain = plain && (alphanumeric || strchr(kPunctuation, c) != NULL);
        carried = carried && c >= 0x20 && c < 0x7F && strchr(kUnsafe, c) == NULL;
    }
    if (!carried) {
        fputs("ovtrelon-probe -- NAME with the name above", out);
    } else if (plain) {
        fprintf(out, "ovtrelon-probe -- %s", name);
    } else {
#if defined(_WIN32)
        fprintf(out, "ovtrelon-probe -- \"%s", name);
        /* Backslashes before the closing quote are doubled, or the probe
         * would read \" as a quote of the name. */
        for (p = name + strlen(name); p > name && p[-1] == '\\'; --p) fputc('\\', out);
        fputc('"', out);
#else
        fputs("ovtrelon-probe -- '", out);
        for (p = name; *p != '\0'; ++p) {
            if (*p == '\'')
                fputs("'\\''", out);
            else
                fputc(*p, out);
        }
        fputc('\'', out);
#endif
    }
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
                "not %s): this host shows only what the demo translator received; ",
                name, library[0] != '\0' ? library : "unknown", DEMO_LIBRARY_NAME);
        writeProbeCommand(stderr, name);
        fputs(" creates any translator\n", stderr);
        result = 2;
    } else if (translator != NULL) {
        const DemoTrelon* demo = (const DemoTrelon*)translator;
        printf("%s\n", demo->greeting);
        printf("(the translator \"%s\" received its name and %u bytes of registration text)\n",
               demo->name, (unsigned)strlen(demo->registrationInfo));
        result = 0;
    } else {
        printf("no translator \"%s\": code %d; ", name, (int)status.code);
        writeProbeCommand(stdout, name);
        fputs(" says why\n", stdout);
    }
    ovtrelonmgr_destroySession(session);
    return result;
}
