/* The demo translator plug-in. */
#include "demoTrelon.h"

#include <stdlib.h>
#include <string.h>

/* The demo's mark, found by its name DEMO_IDENTITY_SYMBOL. A function, so
 * that it is an export like the entry point in every format: its text says
 * what it marks. */
OVTRELON_PLUGIN_EXPORT const char* ovtrelon_demo_identity(void);
OVTRELON_PLUGIN_EXPORT const char* ovtrelon_demo_identity(void) {
    return "ovtrelon demo translator";
}

static char* copyText(const char* text, size_t length) {
    char* copy = (char*)malloc(length + 1);
    if (copy != NULL) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

static const char* skipSpace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

/* The value of the first member "greeting" whose value is a string, with
 * the escapes \" \\ \/ \n \t decoded; others are kept as written. Null when
 * there is none. The manager has checked that the text is valid JSON. */
static char* findGreeting(const char* text) {
    static const char key[] = "\"greeting\"";
    const char* p = text;
    while ((p = strstr(p, key)) != NULL) {
        const char* value = skipSpace(p + sizeof key - 1);
        p += sizeof key - 1;
        if (*value != ':') continue;
        value = skipSpace(value + 1);
        if (*value != '"') continue;
        ++value;
        char* greeting = (char*)malloc(strlen(value) + 1);
        char* out = greeting;
        if (greeting == NULL) return NULL;
        for (; *value != '\0' && *value != '"'; ++value) {
            if (*value == '\\' && value[1] != '\0') {
                ++value;
                *out++ = *value == 'n' ? '\n' : *value == 't' ? '\t' : *value;
            } else {
                *out++ = *value;
            }
        }
        *out = '\0';
        return greeting;
    }
    return NULL;
}

static void OVTRELON_CALL demoRelease(Trelon* translator) {
    DemoTrelon* demo = (DemoTrelon*)translator;
    free(demo->name);
    free(demo->registrationInfo);
    free(demo->greeting);
    free(demo);
}

OVTRELON_DEFINE_CREATE(name, registrationInfo, status) {
    DemoTrelon* demo = (DemoTrelon*)calloc(1, sizeof *demo);
    if (demo != NULL) {
        demo->name = copyText(name, strlen(name));
        demo->registrationInfo = copyText(registrationInfo, strlen(registrationInfo));
        demo->greeting = findGreeting(registrationInfo);
        if (demo->greeting == NULL)
            demo->greeting = copyText(DEMO_DEFAULT_GREETING, strlen(DEMO_DEFAULT_GREETING));
    }
    if (demo == NULL || demo->name == NULL || demo->registrationInfo == NULL ||
        demo->greeting == NULL) {
        if (demo != NULL) demoRelease(&demo->base);
        status->code = ovplexerr_memoryFull;
        return NULL;
    }
    demo->base.pluginData = demo->greeting;
    demo->base.release = demoRelease;
    return &demo->base;
}
