/*
 * One source for every test plug-in. The build makes one library per
 * variant, chosen by a compile definition:
 *   (none)                  the entry point creates a TestTranslator
 *   TEST_PLUGIN_NO_ENTRY    a valid library without "ovtrelon_exported_create"
 *   TEST_PLUGIN_FAILS       the entry point fails with kTestPluginFailureCode
 *                           and kTestPluginFailureText, returning a pointer
 *                           that must be ignored
 *   TEST_PLUGIN_WARNS       it creates a TestTranslator but leaves the warning
 *                           kTestPluginWarningCode with a description
 *   TEST_PLUGIN_RETURNS_NULL it returns null and reports nothing
 *   TEST_PLUGIN_NO_RELEASE  it returns a translator whose release is null
 *   TEST_PLUGIN_CALLS_HOOK  it creates a TestTranslator and, before returning
 *                           it, calls the host's TestCreateHook named by the
 *                           registration's member kTestPluginHookMember
 *   TEST_PLUGIN_HUGE_DESCRIPTION, with FAILS or WARNS: the description is
 *                           kTestPluginHugeDescription, grown through the
 *                           callback a piece at a time
 *   TEST_PLUGIN_NAMES_ITS_FILE it creates a TestTranslator that holds the
 *                           name dladdr gives for the plug-in's own code
 *   TEST_PLUGIN_USES_DEPENDENCY it creates a TestTranslator that holds what
 *                           the test dependency, a library found beside the
 *                           plug-in, answers
 *   TEST_PLUGIN_MARKS_ITS_LOAD it creates a TestTranslator; loading it sets
 *                           the environment variable kTestPluginLoadMark to
 *                           "1" before anything of it is called
 */
#if defined(TEST_PLUGIN_NAMES_ITS_FILE)
#define _GNU_SOURCE
#include <dlfcn.h>
#endif

#include "testPlugin.h"

#include <stdlib.h>
#include <string.h>

#if defined(TEST_PLUGIN_MARKS_ITS_LOAD)
/* Runs when the system loader maps the library, before dlopen returns. */
__attribute__((constructor)) static void markLoad(void) { setenv(kTestPluginLoadMark, "1", 1); }
#endif

/* Something to export, so that every variant is a real library. */
OVTRELON_PLUGIN_EXPORT const char* OVTRELON_CALL ovtrelon_test_plugin_variant(void) {
#if defined(TEST_PLUGIN_NO_ENTRY)
    return "no entry";
#elif defined(TEST_PLUGIN_FAILS) && !defined(TEST_PLUGIN_HUGE_DESCRIPTION)
    return "fails";
#elif defined(TEST_PLUGIN_HUGE_DESCRIPTION) && defined(TEST_PLUGIN_FAILS)
    return "fails with a huge description";
#elif defined(TEST_PLUGIN_HUGE_DESCRIPTION)
    return "warns with a huge description";
#elif defined(TEST_PLUGIN_WARNS)
    return "warns";
#elif defined(TEST_PLUGIN_RETURNS_NULL)
    return "returns null";
#elif defined(TEST_PLUGIN_NO_RELEASE)
    return "no release";
#elif defined(TEST_PLUGIN_CALLS_HOOK)
    return "calls the host's hook";
#elif defined(TEST_PLUGIN_NAMES_ITS_FILE)
    return "names its file";
#elif defined(TEST_PLUGIN_USES_DEPENDENCY)
    return "uses a dependency";
#elif defined(TEST_PLUGIN_MARKS_ITS_LOAD)
    return "marks its load";
#else
    return "creates";
#endif
}

#if defined(TEST_PLUGIN_USES_DEPENDENCY)
int ovtrelon_test_dependency_value(void);
#endif

#if !defined(TEST_PLUGIN_NO_ENTRY)

static char* copyText(const char* text) {
    size_t size;
    char* copy;
    if (text == NULL) return NULL;
    size = strlen(text) + 1;
    copy = (char*)malloc(size);
    if (copy != NULL) memcpy(copy, text, size);
    return copy;
}

#if defined(TEST_PLUGIN_HUGE_DESCRIPTION)
/* Writes kTestPluginHugeDescription as the status's description instead of
 * text, asking the status's own callback for room before every piece, as a
 * writer that appends would. */
static void describe(Status* status, const char* text) {
    uint32_t length = 0;
    (void)text;
    while (length < kTestPluginHugeDescriptionLength) {
        const uint32_t left = kTestPluginHugeDescriptionLength - length;
        const uint32_t piece = left < 65536 ? left : 65536;
        uint32_t i;
        if (!status->reallocJson(status, length + piece + 2)) return;
        for (i = length; i < length + piece; ++i) status->json[i] = testPluginHugeDescriptionAt(i);
        length += piece;
        memset(status->json + length, 0, status->capacity - 1 - length);
        status->json[status->capacity - 1] = 'J';
    }
}
#elif defined(TEST_PLUGIN_FAILS) || defined(TEST_PLUGIN_WARNS)
/* Writes text as the status's description, through its own callback. */
static void describe(Status* status, const char* text) {
    const size_t length = strlen(text);
    if (!status->reallocJson(status, (uint32_t)length + 2)) return;
    memcpy(status->json, text, length);
    memset(status->json + length, 0, status->capacity - 1 - length);
    status->json[status->capacity - 1] = 'J';
}
#endif

#if defined(TEST_PLUGIN_CALLS_HOOK)
/* Calls the hook that the registration text names, if it names one. */
static void callHook(const char* registrationInfo, TestTranslator* translator, Status* status) {
    const char* member = strstr(registrationInfo, "\"" kTestPluginHookMember "\":\"");
    char* end;
    uintptr_t hook;
    uintptr_t context;
    if (member == NULL) return;
    member += strlen("\"" kTestPluginHookMember "\":\"");
    hook = (uintptr_t)strtoull(member, &end, 16);
    if (*end != ',') return;
    context = (uintptr_t)strtoull(end + 1, &end, 16);
    if (*end != '"' || hook == 0) return;
    ((TestCreateHook)hook)((void*)context, translator, status);
}
#endif

static void OVTRELON_CALL releaseTranslator(Trelon* base) {
    TestTranslator* translator = (TestTranslator*)base;
    if (translator->onRelease != NULL)
        translator->onRelease(translator->releaseContext, translator);
    free(translator->name);
    free(translator->registrationInfo);
    free(translator->file);
    free(translator);
}

OVTRELON_DEFINE_CREATE(name, registrationInfo, status) {
    TestTranslator* translator;
#if defined(TEST_PLUGIN_FAILS)
    static Trelon ignored;
    (void)name;
    (void)registrationInfo;
    status->code = kTestPluginFailureCode;
    describe(status, kTestPluginFailureText);
    return &ignored;
#elif defined(TEST_PLUGIN_RETURNS_NULL)
    (void)name;
    (void)registrationInfo;
    (void)status;
    return NULL;
#elif defined(TEST_PLUGIN_NO_RELEASE)
    /* Static, since nothing could ever free it. */
    static TestTranslator withoutRelease;
    (void)name;
    (void)registrationInfo;
    (void)status;
    (void)translator;
    return &withoutRelease.base;
#endif
    translator = (TestTranslator*)calloc(1, sizeof *translator);
    if (translator == NULL) return NULL;
#if defined(TEST_PLUGIN_WARNS)
    status->code = kTestPluginWarningCode;
    describe(status, "{\"warning\":\"test plug-in warns\"}");
#else
    (void)status;
#endif
    translator->base.release = releaseTranslator;
    translator->name = copyText(name);
    translator->nameArgument = name;
    translator->registrationInfo = copyText(registrationInfo);
    translator->variant = ovtrelon_test_plugin_variant();
#if defined(TEST_PLUGIN_NAMES_ITS_FILE)
    {
        Dl_info info;
        if (dladdr((void*)&ovtrelon_test_plugin_variant, &info) != 0)
            translator->file = copyText(info.dli_fname);
    }
#endif
#if defined(TEST_PLUGIN_USES_DEPENDENCY)
    translator->dependencyValue = ovtrelon_test_dependency_value();
#endif
#if defined(TEST_PLUGIN_CALLS_HOOK)
    callHook(registrationInfo, translator, status);
#endif
    return &translator->base;
}

#endif
