/*
 * The translator object of the test plug-ins, shared by the plug-ins and the
 * tests that load them.
 */
#ifndef OVTRELON_TEST_PLUGIN_H
#define OVTRELON_TEST_PLUGIN_H

#include "ovtrelonmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the failing and the warning test plug-ins report. */
enum { kTestPluginFailureCode = -52005, kTestPluginWarningCode = 7 };
#define kTestPluginFailureText "{\"plugin_error\":\"test plug-in refuses\",\"n\":1}"

/* The what() text of the standard and the plug-in's own exceptions that the
 * throwing test plug-ins let out. */
#define kTestPluginExceptionText "test plug-in throws"
/* The environment variable that plugin_marks_its_load sets when it is loaded. */
#define kTestPluginLoadMark "OVTRELON_TEST_PLUGIN_LOADED"
/* The lines that plugin_writes_marks and plugin_writes_marks_throws write to
 * standard error (markingPlugin.cpp). */
#define kTestPluginMarkLoad "plugin mark: constructor"
#define kTestPluginMarkEntry "plugin mark: entry point"
#define kTestPluginMarkRelease "plugin mark: release"
#define kTestPluginMarkException "plugin mark: exception destroyed"
#define kTestPluginMarkUnload "plugin mark: destructor"

/* The description of the huge-description plug-ins: {"plugin_error":" and
 * letters up to a final "}, kTestPluginHugeDescriptionLength bytes in all,
 * byte i being testPluginHugeDescriptionAt(i). */
enum { kTestPluginHugeDescriptionLength = 4 << 20 };
static inline char testPluginHugeDescriptionAt(uint32_t i) {
    static const char kHead[] = "{\"plugin_error\":\"";
    if (i < sizeof kHead - 1) return kHead[i];
    if (i == kTestPluginHugeDescriptionLength - 2) return '"';
    if (i == kTestPluginHugeDescriptionLength - 1) return '}';
    return (char)('a' + i % 26);
}

typedef struct TestTranslator TestTranslator;

/* Called by the translator's release, before the object is freed. */
typedef void(OVTRELON_CALL* TestReleaseHook)(void* context, const TestTranslator* translator);

/* Called by the entry point of the plug-in plugin_hook just before it returns
 * translator, with the status it was given. The registration names the hook
 * in its member kTestPluginHookMember, a string of the hook's and the
 * context's addresses in hexadecimal, separated by a comma. */
typedef void(OVTRELON_CALL* TestCreateHook)(void* context, TestTranslator* translator,
                                            Status* status);
#define kTestPluginHookMember "testHook"

/* What a test plug-in's entry point returns. */
struct TestTranslator {
    Trelon base;
    /* Copies of the name and the registration text the entry point was
     * given, made by the plug-in. */
    char* name;
    char* registrationInfo;
    /* The name pointer itself, to show that it is the host's. */
    const char* nameArgument;
    /* Set by the test that holds the translator: release calls
     * onRelease(releaseContext, translator) when onRelease is not null. */
    TestReleaseHook onRelease;
    void* releaseContext;
    /* What the plug-in's ovtrelon_test_plugin_variant answers, so that a
     * test sees which library's entry point made the translator. */
    const char* variant;
    /* plugin_names_its_file: the file that the system names as the one
     * holding the plug-in's own code (a copy, made by the plug-in). */
    char* file;
    /* plugin_uses_dependency: what the library beside it answered. */
    int dependencyValue;
};

/* What ovtrelon_test_dependency_value of the test plug-ins' dependency
 * answers. */
enum { kTestDependencyValue = 0x5eed };

#ifdef __cplusplus
}
#endif

#endif /* OVTRELON_TEST_PLUGIN_H */
