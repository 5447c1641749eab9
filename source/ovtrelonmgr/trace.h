// The step trace: one line per step of a request, written to standard error
// while the environment variable OVTRELON_DEBUG says so. docs/trace.md
// describes the lines.
//
//  1. The switch is read once at the start of every exported call (Request).
//     Unset, empty, "0", "off", "false", "no" or "none" (in any case): off;
//     "json" (in any case): JSON Lines; anything else: text.
//  2. The step functions below write a line of the request that the calling
//     thread is making, and do nothing when that request is not traced; they
//     never throw and never touch a status, a file, the registry or a
//     library. A line that cannot be formatted for lack of memory is dropped.
//  3. Every text member is made valid UTF-8 (ill-formed bytes become
//     U+FFFD) and escaped, and a whole line is at most kLineBound bytes: the
//     longest text members are cut, by their escaped size, with "...[cut]"
//     after them. The names of steps and members are those of
//     <ovtrelonmgr_trace.h>.
#pragma once

#include "json/jpar.h"
#include "ovhosk/platform/platform.h"
#include <ovtrelonmgr.h>

#include <cstddef>
#include <cstdint>
#include <ovtrelonmgr_trace.h>
#include <string>

namespace ovtrelonmgr::trace {

class Line;

// The exported call that a request is.
enum class Call { createSession, createTrelon, destroyTrelon, destroySession };

// The trace of one exported call. While it lives it is the calling thread's
// current request (a request made from within it, by a plug-in, takes over
// until it ends).
class Request {
public:
    // Reads the switch and, when the trace is on, numbers the request and
    // writes its "request" line. Every pointer may be null.
    Request(Call call, const Session* session, const char* name = nullptr,
            const char* directory = nullptr, const Trelon* translator = nullptr) noexcept;
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Writes the "result" line: the status's code (0 without a status) and
    // the created object. Returns result.
    template <typename T>
    T* finish(const Status* status, T* result) noexcept {
        if (mode_ != 0) writeResult(status, result);
        return result;
    }
    std::nullptr_t finish(const Status* status, std::nullptr_t) noexcept {
        if (mode_ != 0) writeResult(status, nullptr);
        return nullptr;
    }
    // The same for the destroy calls, which report nothing.
    void finish() noexcept {
        if (mode_ != 0) writeResult(nullptr, nullptr);
    }

    // For destroyTrelon: whether the translator was found in the session.
    void found(bool found) noexcept { found_ = found ? 1 : 0; }

private:
    friend class Line;
    void writeResult(const Status* status, const void* result) noexcept;

    int mode_;
    Call call_;
    uint32_t number_ = 0;
    int found_ = -1;
    const Request* previous_ = nullptr;
};

// True when the calling thread's current request is traced. Cheap enough to
// guard work that only the trace needs.
bool active() noexcept;

// Registry types that ovhosk::platform::regQueryValueEx did not report.
inline constexpr uint32_t kNoRegistryType = 0xFFFFFFFFu;

// The steps of ovtrelonmgr_createTrelon, in their order. A status argument
// is the step's own status: its code and, when its description holds
// "internal_error", the system's code and text become the line's facts.

// "held_failure": a create found a failure already in its status and
// attempted nothing.
void heldFailure(const Status* status) noexcept;
// "registration_search": a directory of the registration path tried. path
// is the registration file's path there, whose first directoryLength bytes
// are the directory; found says whether the file is there.
void registrationSearch(const char* path, size_t directoryLength, bool found) noexcept;
// "registration_search" of a registration path that a privileged process
// ignores: value is the variable's value.
void registrationPathIgnored(const char* value) noexcept;
// "shared_dir": the trimmed shared directory, or the failure.
void sharedDir(const char* directory, const Status* status) noexcept;
// "registration_file", when the file did not open: error is the errno value
// that opening left (0 when unknown).
void registrationUnopened(const char* path, size_t directoryLength, int error) noexcept;
// "registration_file" with the file's size.
void registrationFile(const char* path, size_t directoryLength, long long size) noexcept;
// "json_validation": error null when the text is valid.
void jsonValidation(const char* text, const jpar_ErrorInfo* error) noexcept;
// "library_path": the decoded path, or (path null) the failure's code.
void libraryPath(const char* path, int32_t code) noexcept;
// "path_variable" of a built-in variable.
void builtinVariable(const char* name, const char* value, const Status* status) noexcept;
// "path_variable" of a registry value: value is null after a failure.
void registryVariable(const char* name, const char* key, uint32_t type, const char* value,
                      uint32_t length, const Status* status) noexcept;
// "path_variable" of a reference dropped after an earlier failure.
void skippedVariable(const char* name) noexcept;
// "expanded_path".
void expandedPath(const char* path, const Status* status) noexcept;
// "load": the library that loading path gave, or null and the failure.
void loaded(const char* path, ovhosk::platform::ModuleHandle library,
            const Status* status) noexcept;
// "entry_point".
void entryPoint(bool found, const Status* status) noexcept;
// "plugin_result": what the entry point returned and left in its status;
// exception, when not null, is the text of an exception that the entry point
// let out.
void pluginResult(const Trelon* translator, const Status* status,
                  const char* exception = nullptr) noexcept;
// "link": the translator and the session's entries after linking.
void linked(const Trelon* translator, const Session* session) noexcept;

// The steps of destroying an entry, each written before what it names.
void releasing(const Trelon* translator) noexcept;
void unloading(ovhosk::platform::ModuleHandle library) noexcept;

// The bound on a whole line, its line end included.
inline constexpr size_t kLineBound = OVTRELON_TRACE_LINE_BOUND;

namespace testing {

// The JSON string that a text member becomes when it may take bound bytes,
// quotes included.
std::string jsonString(const char* text, size_t length, size_t bound = kLineBound);
// The 1-based line and byte column of offset in text.
void lineAndColumn(const char* text, size_t offset, size_t* line, size_t* column) noexcept;

}  // namespace testing

}  // namespace ovtrelonmgr::trace
