/*
 * One source for every test plug-in. The build makes one library per
 * variant, chosen by a compile definition:
 *   (none)                the entry point creates a TestTranslator
 *   TEST_PLUGIN_NO_ENTRY  a valid library without "ovtrelon_exported_create"
 */
#include "testPlugin.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* Something to export, so that every variant is a real library. */
TEST_PLUGIN_EXPORT const char* OVTRELON_CALL ovtrelon_test_plugin_variant(void) {
#if defined(TEST_PLUGIN_NO_ENTRY)
    return "no entry";
#else
    return "creates";
#endif
}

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

static void OVTRELON_CALL releaseTranslator(Trelon* base) {
    TestTranslator* translator = (TestTranslator*)base;
    if (translator->onRelease != NULL)
        translator->onRelease(translator->releaseContext, translator);
    free(translator->name);
    free(translator->registrationInfo);
    free(translator);
}

TEST_PLUGIN_EXPORT Trelon* OVTRELON_CALL ovtrelon_exported_create(const char* name,
                                                                  const char* registrationInfo,
                                                                  Status* status) {
    TestTranslator* translator = (TestTranslator*)calloc(1, sizeof *translator);
    (void)status;
    if (translator == NULL) return NULL;
    translator->base.release = releaseTranslator;
    translator->name = copyText(name);
    translator->registrationInfo = copyText(registrationInfo);
    return &translator->base;
}

#endif
