// The step trace: one line per step of a request, written to standard error
// while the environment variable OVTRELON_DEBUG says so. docs/trace.md
// describes the lines.
//
//  1. The switch is read when a session is created, which keeps that mode
//     for every call on it, and at the start of every call without a session
//     (Request, trace.cpp). Unset, empty, "0", "off", "false", "no" or
//     "none" (in any case): off; "json" (in any case): JSON Lines; anything
//     else: text. A traced request writes its lines to standard error as it
//     finds it when it starts (ovhosk::platform::TraceOutput).
//  2. A step's line is a Line that the call site fills with the step's
//     members and that is written when it ends (traceLine.cpp). It belongs
//     to the request that the calling thread is making and does nothing when
//     that request is not traced; it never throws and never touches a
//     status, a file, the registry or a library. A line that cannot be
//     formatted for lack of memory is dropped.
//  3. Every text member is made valid UTF-8 (ill-formed bytes become
//     U+FFFD) and escaped, and a whole line is at most kLineBound bytes: the
//     longest text members are cut, by their escaped size, with "...[cut]"
//     after them. The names of steps and members are those of
//     <ovtrelonmgr_trace.h>.
#pragma once

#include "ovhosk/platform/platform.h"
#include "ovhosk/systemError.h"
#include <ovtrelonmgr.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ovtrelonmgr_trace.h>
#include <string>
#include <vector>

namespace ovtrelonmgr::trace {

using Step = ovtrelontrace::Step;

class Line;

// The exported call that a request is.
enum class Call { createSession, createTrelon, destroyTrelon, destroySession };

// What the switch asks for.
enum class Mode { off, text, json };

// The trace of one exported call. While it lives it is the calling thread's
// current request (a request made from within it, by a plug-in, takes over
// until it ends).
class Request {
public:
    // Takes the session's mode, or reads the switch when session is null,
    // and, when the trace is on, numbers the request and writes its
    // "request" line. Every pointer may be null.
    Request(Call call, const Session* session, const char* name = nullptr,
            const char* directory = nullptr, const Trelon* translator = nullptr) noexcept;
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Writes the "result" line: the status's code (0 without a status) and
    // the created object. Returns result.
    template <typename T>
    T* finish(const Status* status, T* result) noexcept {
        if (mode_ != Mode::off) writeResult(status, result);
        return result;
    }
    std::nullptr_t finish(const Status* status, std::nullptr_t) noexcept {
        if (mode_ != Mode::off) writeResult(status, nullptr);
        return nullptr;
    }
    // The same for the destroy calls, which report nothing.
    void finish() noexcept {
        if (mode_ != Mode::off) writeResult(nullptr, nullptr);
    }

    // For destroyTrelon: whether the translator was found in the session.
    void found(bool found) noexcept { found_ = found ? 1 : 0; }

    // The mode that the request runs in; a session that it creates keeps it.
    Mode mode() const noexcept { return mode_; }

private:
    friend class Line;
    void writeResult(const Status* status, const void* result) noexcept;

    Mode mode_;
    Call call_;
    std::optional<ovhosk::platform::TraceOutput> output_;
    uint32_t number_ = 0;
    int found_ = -1;
    const Request* previous_ = nullptr;
};

// True when the calling thread's current request is traced. Cheap enough to
// guard work that only the trace needs.
bool active() noexcept;

// Registry types that ovhosk::platform::regQueryValueEx did not report.
inline constexpr uint32_t kNoRegistryType = 0xFFFFFFFFu;

// The bound on a whole line, its line end included.
inline constexpr size_t kLineBound = OVTRELON_TRACE_LINE_BOUND;

// One line of the calling thread's current request, of one step, written
// when the object ends. The call site adds the step's members in the order
// docs/trace.md gives them; every member function returns the line, so that
// they chain, and does nothing when the request is not traced. The members
// are kept until the end, so that the text members can be cut to what the
// line's bound leaves them. Every member is dropped, with the whole line,
// once memory runs out.
class Line {
public:
    explicit Line(Step step) noexcept;
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // True when the line will be written: work that only the line needs can
    // be left out when it is false.
    explicit operator bool() const noexcept { return on_; }

    // A text, made valid UTF-8 and escaped; length bytes of value, or up to
    // its zero byte.
    Line& text(const char* key, const char* value, size_t length) noexcept;
    Line& text(const char* key, const char* value) noexcept;
    Line& number(const char* key, long long value) noexcept;
    Line& flag(const char* key, bool value) noexcept;
    // "0x..." in lower-case hex, or null.
    Line& pointer(const char* key, const void* value) noexcept;
    // Marks the step as failed: text lines say so after the step's name.
    Line& failed() noexcept;
    // Marks the step as failed and adds the status's "code", then the
    // system's facts that the call which reported into the status handed
    // back: "system_code", "system_text" and "failure_desc", each when known.
    Line& failure(const Status* status, const ovhosk::SystemFacts& facts) noexcept;
    // "registry_root", where the registry is a stand-in tree of folders.
    Line& registryRoot() noexcept;
    // "registry_type": the type's name ("REG_SZ"), its number when it has
    // none, nothing for kNoRegistryType.
    Line& registryType(uint32_t type) noexcept;

    // Writes the line now rather than when it ends; it is written once.
    void write() noexcept;

private:
    friend class Request;
    Line(const Request* request, Step step) noexcept;

    struct Member {
        const char* key;
        // Numbers, flags and pointers as written; a text's escaped inside,
        // without quotes, at most kLineBound bytes.
        std::string value;
        bool isText;
        // False when value stopped short of the whole text.
        bool whole;
    };

    template <typename Append>
    Line& member(const char* key, bool isText, Append append) noexcept;
    size_t textSize(size_t cap) const;
    void format(std::string& line) const;

    bool json_ = false;
    uint32_t number_ = 0;
    const ovhosk::platform::TraceOutput* output_ = nullptr;
    Step step_;
    std::vector<Member> members_;
    bool failed_ = false;
    bool on_ = false;
};

// The 1-based line and byte column of offset in text; lines end at a line
// feed.
void lineAndColumn(const char* text, size_t offset, size_t* line, size_t* column) noexcept;

}  // namespace ovtrelonmgr::trace
