/*
 * ovtrelonmgr_trace.h - the names of the step trace, for whoever writes or
 * reads it.
 *
 * The library writes one line per step of a request to standard error while
 * the environment variable OVTRELON_DEBUG asks for it (docs/trace.md). Every
 * name a line can hold is defined here once: the steps, their member keys,
 * the fixed values, the marker behind a cut text, the registry failure words,
 * the registry keys, the names of the status codes and the manager's own
 * failure texts. Everything is a macro
 * or static inline, so the header compiles into C and C++ alike and the
 * library exports nothing of it. The steps and the keys each may carry are
 * one list, OVTRELON_TRACE_STEPS, from which C++ also gets the table of
 * steps (kSteps, in the order the library writes them) and an enum Step.
 *
 * New steps and keys may be added; a name once here keeps its spelling.
 */
#ifndef OVTRELONMGR_TRACE_H
#define OVTRELONMGR_TRACE_H

#include "ovtrelonmgr.h"

#include <stddef.h>

/* The switch: its variable, and the value that asks for JSON Lines (in any
 * case). Unset, empty, "0", "off", "false", "no" and "none" (any case) are
 * off; any other value asks for text. */
#define OVTRELON_TRACE_VARIABLE "OVTRELON_DEBUG"
#define OVTRELON_TRACE_VALUE_JSON "json"

/* The start of every text line, before "[<request>] <step>:". */
#define OVTRELON_TRACE_TEXT_PREFIX "ovtrelon: "
/* In text mode, the first word after "<step>:" on a step that failed. */
#define OVTRELON_TRACE_TEXT_FAILED "FAILED"

/* A whole line, its line end included, is at most this many bytes. */
#define OVTRELON_TRACE_LINE_BOUND 4096
/* The marker written inside a string member at the place it was cut. */
#define OVTRELON_TRACE_CUT_MARKER "...[cut]"

/* The steps, in the order a create writes them. */
#define OVTRELON_TRACE_STEP_REQUEST "request"
#define OVTRELON_TRACE_STEP_HELD_FAILURE "held_failure"
#define OVTRELON_TRACE_STEP_REGISTRATION_SEARCH "registration_search"
#define OVTRELON_TRACE_STEP_SHARED_DIR "shared_dir"
#define OVTRELON_TRACE_STEP_REGISTRATION_FILE "registration_file"
#define OVTRELON_TRACE_STEP_JSON_VALIDATION "json_validation"
#define OVTRELON_TRACE_STEP_LIBRARY_PATH "library_path"
#define OVTRELON_TRACE_STEP_PATH_VARIABLE "path_variable"
#define OVTRELON_TRACE_STEP_EXPANDED_PATH "expanded_path"
#define OVTRELON_TRACE_STEP_LOAD "load"
#define OVTRELON_TRACE_STEP_ENTRY_POINT "entry_point"
#define OVTRELON_TRACE_STEP_PLUGIN_RESULT "plugin_result"
#define OVTRELON_TRACE_STEP_LINK "link"
/* The steps of destroying an entry. */
#define OVTRELON_TRACE_STEP_RELEASE "release"
#define OVTRELON_TRACE_STEP_UNLOAD "unload"
/* The last line of every request. */
#define OVTRELON_TRACE_STEP_RESULT "result"

/* The members every line starts with. */
#define OVTRELON_TRACE_KEY_REQUEST "request"
#define OVTRELON_TRACE_KEY_STEP "step"

/* The members of a failure: the status code and, when the step's error
 * description holds them, the system's code and text and the failed call's
 * own words (one of the OVTRELON_TRACE_FAILED_* words below). */
#define OVTRELON_TRACE_KEY_CODE "code"
#define OVTRELON_TRACE_KEY_SYSTEM_CODE "system_code"
#define OVTRELON_TRACE_KEY_SYSTEM_TEXT "system_text"
#define OVTRELON_TRACE_KEY_FAILURE_DESC "failure_desc"

/* The steps' own members. */
#define OVTRELON_TRACE_KEY_CALL "call"
#define OVTRELON_TRACE_KEY_NAME "name"
#define OVTRELON_TRACE_KEY_DIRECTORY "directory"
#define OVTRELON_TRACE_KEY_DIRECTORY_GIVEN "directory_given"
#define OVTRELON_TRACE_KEY_SESSION "session"
#define OVTRELON_TRACE_KEY_TRANSLATOR "translator"
#define OVTRELON_TRACE_KEY_MESSAGE "message"
#define OVTRELON_TRACE_KEY_KEY "key"
#define OVTRELON_TRACE_KEY_VALUE_NAME "value_name"
#define OVTRELON_TRACE_KEY_REGISTRY_ROOT "registry_root"
#define OVTRELON_TRACE_KEY_DIR "dir"
#define OVTRELON_TRACE_KEY_PATH "path"
#define OVTRELON_TRACE_KEY_SIZE "size"
#define OVTRELON_TRACE_KEY_ERROR "error"
#define OVTRELON_TRACE_KEY_OK "ok"
#define OVTRELON_TRACE_KEY_JPAR_ERROR "jpar_error"
#define OVTRELON_TRACE_KEY_OFFSET "offset"
#define OVTRELON_TRACE_KEY_LINE "line"
#define OVTRELON_TRACE_KEY_COLUMN "column"
#define OVTRELON_TRACE_KEY_SOURCE "source"
#define OVTRELON_TRACE_KEY_BUILTIN "builtin"
#define OVTRELON_TRACE_KEY_REGISTRY_TYPE "registry_type"
#define OVTRELON_TRACE_KEY_VALUE "value"
#define OVTRELON_TRACE_KEY_SKIPPED "skipped"
#define OVTRELON_TRACE_KEY_LIBRARY "library"
#define OVTRELON_TRACE_KEY_SYMBOL "symbol"
#define OVTRELON_TRACE_KEY_WARNING_DROPPED "warning_dropped"
#define OVTRELON_TRACE_KEY_EXCEPTION "exception"
#define OVTRELON_TRACE_KEY_ENTRIES "entries"
#define OVTRELON_TRACE_KEY_FOUND "found"
#define OVTRELON_TRACE_KEY_VARIABLE "variable"
#define OVTRELON_TRACE_KEY_IGNORED "ignored"
#define OVTRELON_TRACE_KEY_REASON "reason"

/* The members of a failure, as a step's key list names them. */
#define OVTRELON_TRACE_FAILURE_KEYS                                                          \
    OVTRELON_TRACE_KEY_CODE, OVTRELON_TRACE_KEY_SYSTEM_CODE, OVTRELON_TRACE_KEY_SYSTEM_TEXT, \
        OVTRELON_TRACE_KEY_FAILURE_DESC

/* Every step, in the order the library writes them (docs/trace.md's table),
 * with the keys it may carry after "request" and "step": one
 *
 *     X(step, Step, name, repeats, (keys...))
 *
 * per step, where step and Step are the step's C++ names (the enumerator of
 * ovtrelontrace::Step and the suffix of its key list ovtrelontrace::keys::k
 * ##Step), name is its OVTRELON_TRACE_STEP_ macro, and repeats is 1 for a
 * step that may follow itself within one request (one line per directory
 * searched, per path variable, per entry released) and 0 for one that may
 * not. A new step is one macro above and one line here. */
#define OVTRELON_TRACE_STEPS(X)                                                                    \
    X(request, Request, OVTRELON_TRACE_STEP_REQUEST, 0,                                            \
      (OVTRELON_TRACE_KEY_CALL, OVTRELON_TRACE_KEY_NAME, OVTRELON_TRACE_KEY_DIRECTORY,             \
       OVTRELON_TRACE_KEY_DIRECTORY_GIVEN, OVTRELON_TRACE_KEY_SESSION,                             \
       OVTRELON_TRACE_KEY_TRANSLATOR))                                                             \
    X(heldFailure, HeldFailure, OVTRELON_TRACE_STEP_HELD_FAILURE, 0,                               \
      (OVTRELON_TRACE_KEY_CODE, OVTRELON_TRACE_KEY_MESSAGE))                                       \
    X(registrationSearch, RegistrationSearch, OVTRELON_TRACE_STEP_REGISTRATION_SEARCH, 1,          \
      (OVTRELON_TRACE_KEY_VARIABLE, OVTRELON_TRACE_KEY_DIRECTORY, OVTRELON_TRACE_KEY_PATH,         \
       OVTRELON_TRACE_KEY_FOUND, OVTRELON_TRACE_KEY_VALUE, OVTRELON_TRACE_KEY_IGNORED,             \
       OVTRELON_TRACE_KEY_REASON))                                                                 \
    X(sharedDir, SharedDir, OVTRELON_TRACE_STEP_SHARED_DIR, 0,                                     \
      (OVTRELON_TRACE_KEY_KEY, OVTRELON_TRACE_KEY_VALUE_NAME, OVTRELON_TRACE_KEY_REGISTRY_ROOT,    \
       OVTRELON_TRACE_KEY_DIR, OVTRELON_TRACE_FAILURE_KEYS))                                       \
    X(registrationFile, RegistrationFile, OVTRELON_TRACE_STEP_REGISTRATION_FILE, 0,                \
      (OVTRELON_TRACE_KEY_DIRECTORY, OVTRELON_TRACE_KEY_PATH, OVTRELON_TRACE_KEY_SIZE,             \
       OVTRELON_TRACE_KEY_ERROR, OVTRELON_TRACE_KEY_SYSTEM_CODE))                                  \
    X(jsonValidation, JsonValidation, OVTRELON_TRACE_STEP_JSON_VALIDATION, 0,                      \
      (OVTRELON_TRACE_KEY_OK, OVTRELON_TRACE_KEY_JPAR_ERROR, OVTRELON_TRACE_KEY_OFFSET,            \
       OVTRELON_TRACE_KEY_LINE, OVTRELON_TRACE_KEY_COLUMN))                                        \
    X(libraryPath, LibraryPath, OVTRELON_TRACE_STEP_LIBRARY_PATH, 0,                               \
      (OVTRELON_TRACE_KEY_PATH, OVTRELON_TRACE_KEY_OK, OVTRELON_TRACE_KEY_CODE))                   \
    X(pathVariable, PathVariable, OVTRELON_TRACE_STEP_PATH_VARIABLE, 1,                            \
      (OVTRELON_TRACE_KEY_NAME, OVTRELON_TRACE_KEY_SOURCE, OVTRELON_TRACE_KEY_BUILTIN,             \
       OVTRELON_TRACE_KEY_KEY, OVTRELON_TRACE_KEY_VALUE_NAME, OVTRELON_TRACE_KEY_REGISTRY_TYPE,    \
       OVTRELON_TRACE_KEY_REGISTRY_ROOT, OVTRELON_TRACE_KEY_VALUE, OVTRELON_TRACE_KEY_SKIPPED,     \
       OVTRELON_TRACE_FAILURE_KEYS))                                                               \
    X(expandedPath, ExpandedPath, OVTRELON_TRACE_STEP_EXPANDED_PATH, 0,                            \
      (OVTRELON_TRACE_KEY_PATH, OVTRELON_TRACE_FAILURE_KEYS))                                      \
    X(load, Load, OVTRELON_TRACE_STEP_LOAD, 0,                                                     \
      (OVTRELON_TRACE_KEY_PATH, OVTRELON_TRACE_KEY_OK, OVTRELON_TRACE_KEY_LIBRARY,                 \
       OVTRELON_TRACE_FAILURE_KEYS))                                                               \
    X(entryPoint, EntryPoint, OVTRELON_TRACE_STEP_ENTRY_POINT, 0,                                  \
      (OVTRELON_TRACE_KEY_SYMBOL, OVTRELON_TRACE_KEY_OK, OVTRELON_TRACE_FAILURE_KEYS))             \
    X(pluginResult, PluginResult, OVTRELON_TRACE_STEP_PLUGIN_RESULT, 0,                            \
      (OVTRELON_TRACE_KEY_TRANSLATOR, OVTRELON_TRACE_KEY_CODE, OVTRELON_TRACE_KEY_WARNING_DROPPED, \
       OVTRELON_TRACE_KEY_EXCEPTION))                                                              \
    X(link, Link, OVTRELON_TRACE_STEP_LINK, 0,                                                     \
      (OVTRELON_TRACE_KEY_TRANSLATOR, OVTRELON_TRACE_KEY_ENTRIES))                                 \
    X(release, Release, OVTRELON_TRACE_STEP_RELEASE, 1, (OVTRELON_TRACE_KEY_TRANSLATOR))           \
    X(unload, Unload, OVTRELON_TRACE_STEP_UNLOAD, 0, (OVTRELON_TRACE_KEY_LIBRARY))                 \
    X(result, Result, OVTRELON_TRACE_STEP_RESULT, 0,                                               \
      (OVTRELON_TRACE_KEY_CALL, OVTRELON_TRACE_KEY_CODE, OVTRELON_TRACE_KEY_TRANSLATOR,            \
       OVTRELON_TRACE_KEY_SESSION, OVTRELON_TRACE_KEY_FOUND))

/* The values of "call". */
#define OVTRELON_TRACE_CALL_CREATE_SESSION "createSession"
#define OVTRELON_TRACE_CALL_CREATE_TRELON "createTrelon"
#define OVTRELON_TRACE_CALL_DESTROY_TRELON "destroyTrelon"
#define OVTRELON_TRACE_CALL_DESTROY_SESSION "destroySession"

/* "directory" of a create that was given no directory. */
#define OVTRELON_TRACE_DIRECTORY_DEFAULT "default"

/* The registration path: the variable ("variable" of "registration_search")
 * whose directories a create without a directory searches before the
 * default one, and "reason" of the step when a privileged process ignores
 * it, or when it is ignored because the system holds its value in bytes
 * that are not UTF-8 (POSIX). */
#define OVTRELON_REGISTRATION_PATH_VARIABLE "OVTRELON_REGISTRATION_PATH"
#define OVTRELON_TRACE_REASON_PRIVILEGED "privileged process"
#define OVTRELON_TRACE_REASON_NOT_UTF8 "value not UTF-8"

/* The values of "source" of a "path_variable". */
#define OVTRELON_TRACE_SOURCE_BUILTIN "builtin"
#define OVTRELON_TRACE_SOURCE_REGISTRY "registry"

/* "message" of "held_failure" is this text, the held code and the tail:
 * "status held a failure: code -52006; the request was not attempted". */
#define OVTRELON_TRACE_HELD_FAILURE_HEAD "status held a failure: code "
#define OVTRELON_TRACE_HELD_FAILURE_TAIL "; the request was not attempted"

/* The manager's own failures. Their description holds the member
 * "ovtrelon_debug", an object whose "ovtrelondll" is one of the texts below
 * (a path's failure also names the path, "dllPath", and may give a
 * "reason"). */
#define OVTRELON_DESCRIPTION_KEY_DEBUG "ovtrelon_debug"
#define OVTRELON_DESCRIPTION_KEY_MESSAGE "ovtrelondll"
#define OVTRELON_DESCRIPTION_KEY_DLL_PATH "dllPath"
#define OVTRELON_FAILURE_FILE_EMPTY "registration info file empty"
#define OVTRELON_FAILURE_JSON_INVALID "registration info json invalid"
#define OVTRELON_FAILURE_NO_LIBRARY_PATH "could not get key from registrationInfo"
#define OVTRELON_FAILURE_PATH_INVALID "plugin dll path invalid"
#define OVTRELON_FAILURE_NO_TRANSLATOR "plugin returned no translator"
#define OVTRELON_FAILURE_NO_RELEASE "plugin returned a translator without release"
#define OVTRELON_FAILURE_SESSION_DESTROYED "session destroyed during the call"
#define OVTRELON_FAILURE_NULL_ARGUMENT "argument is null"
/* "reason" of a path whose variables bring in ever more variables. */
#define OVTRELON_FAILURE_REASON_NESTING "path variables nest too deeply"

/* The registry calls' own words in "failure_desc". */
#define OVTRELON_TRACE_FAILED_REG_OPEN "RegOpenKeyEx failed"
#define OVTRELON_TRACE_FAILED_REG_QUERY "RegQueryValue failed"

/* The shared directory's registry value ("key" and "value_name" of
 * "shared_dir"), and the key under which a registration's registry variables
 * live: the prefix followed by the translator's name. */
#define OVTRELON_SHARED_DIR_KEY "SOFTWARE\\Orvane\\Common\\Installer"
#define OVTRELON_SHARED_DIR_VALUE "OVSHAREDDIR"
#define OVTRELON_REGISTRATION_KEY_PREFIX "SOFTWARE\\Orvane\\OV-Trelon\\plugins\\"

#ifdef __cplusplus
extern "C" {
#endif

/* The name of a status code of the manager ("ovplexerr_resourceNotFound"),
 * or NULL for any other code. */
static inline const char* ovtrelontrace_codeName(int32_t code) {
#define OVTRELON_TRACE_CODE_NAME_(name, value) \
    case name:                                 \
        return #name;
    switch (code) {
        OVTRELONMGR_ERROR_CODES(OVTRELON_TRACE_CODE_NAME_, OVTRELON_TRACE_CODE_NAME_)
        default:
            return NULL;
    }
#undef OVTRELON_TRACE_CODE_NAME_
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

#include <cstddef>

namespace ovtrelontrace {

// A step and the keys it may carry after "request" and "step".
struct StepKeys {
    const char* step;
    const char* const* keys;
    std::size_t count;
};

#define OVTRELON_TRACE_UNPAREN_(...) __VA_ARGS__

// The steps, in the order of OVTRELON_TRACE_STEPS (and of kSteps).
enum class Step : int {
#define OVTRELON_TRACE_ENUMERATOR_(step, Step, name, repeats, list) step,
    OVTRELON_TRACE_STEPS(OVTRELON_TRACE_ENUMERATOR_)
#undef OVTRELON_TRACE_ENUMERATOR_
};

namespace keys {

// kRequest, kHeldFailure, ...: the keys of each step.
#define OVTRELON_TRACE_KEY_LIST_(step, Step, name, repeats, list) \
    inline constexpr const char* k##Step[] = {OVTRELON_TRACE_UNPAREN_ list};
OVTRELON_TRACE_STEPS(OVTRELON_TRACE_KEY_LIST_)
#undef OVTRELON_TRACE_KEY_LIST_

}  // namespace keys

#define OVTRELON_TRACE_STEP_KEYS_(step, Step, name, repeats, list) \
    {name, keys::k##Step, sizeof keys::k##Step / sizeof *keys::k##Step},

// Every step, in the order the library writes them (docs/trace.md's table).
inline constexpr StepKeys kSteps[] = {OVTRELON_TRACE_STEPS(OVTRELON_TRACE_STEP_KEYS_)};

#undef OVTRELON_TRACE_STEP_KEYS_

inline constexpr std::size_t kStepCount = sizeof kSteps / sizeof *kSteps;

// The name of a step as lines carry it ("load").
constexpr const char* stepName(Step step) { return kSteps[static_cast<std::size_t>(step)].step; }

// True when the step may follow itself within one request.
constexpr bool stepRepeats(Step step) {
#define OVTRELON_TRACE_REPEATS_(step, Step, name, repeats, list) repeats,
    constexpr bool kRepeats[] = {OVTRELON_TRACE_STEPS(OVTRELON_TRACE_REPEATS_)};
#undef OVTRELON_TRACE_REPEATS_
    return kRepeats[static_cast<std::size_t>(step)];
}

#undef OVTRELON_TRACE_UNPAREN_

}  // namespace ovtrelontrace

#endif /* __cplusplus */

#endif /* OVTRELONMGR_TRACE_H */
