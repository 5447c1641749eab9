// The requests of the step trace: the switch, the numbering and the calling
// thread's current request, whose lines traceLine.cpp writes.
#include "ovtrelonmgr/trace.h"

#include "ovtrelonmgr/session.h"

#include <atomic>
#include <ovtrelonmgr_trace.h>

namespace ovtrelonmgr::trace {

namespace {

// Incremented before use, so the first traced request in the process is number 1; untraced
// requests take no number.
std::atomic<uint32_t> requestCount{0};
// Traced requests under way in the process: while there are none, no step
// needs to look at the thread's current request.
std::atomic<int> tracedRequests{0};
// Innermost traced request on this thread; the outer ones hang off it through previous_.
thread_local const Request* current = nullptr;

// Folds only value, and only A to Z, so word must be given in lower case: "OFF" matches "off",
// while "offs" fails the final check.
bool equalsIgnoringCase(const char* value, const char* word) {
    for (; *word != 0; ++value, ++word) {
        const char c =
            *value >= 'A' && *value <= 'Z' ? static_cast<char>(*value - 'A' + 'a') : *value;
        // Also ends the loop when value is the shorter one, since its zero byte differs from
        // word's next character.
        if (c != *word) return false;
    }
    return *value == 0;
}

Mode readMode() noexcept {
    // Long enough for every word below; a longer value is text anyway.
    char16_t units[8];
    ovhosk::platform::SystemFailure failure;
    const uint32_t length =
        ovhosk::platform::getEnvironmentVariable(u"" OVTRELON_TRACE_VARIABLE, units, 8, &failure);
    // A value that is not UTF-8 is set, and no word.
    if (length >= 8 || failure.code != 0) return Mode::text;
    // No word is outside ASCII.
    char value[8];
    // The '?' occurs in no word, so a value with a non-ASCII unit ends up as text.
    for (uint32_t i = 0; i < length; ++i)
        value[i] = units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
    // length is at most 7 here, so the terminator stays inside the array.
    value[length] = 0;
    static const char* const kOffWords[] = {"", "0", "off", "false", "no", "none"};
    for (const char* word : kOffWords) {
        if (equalsIgnoringCase(value, word)) return Mode::off;
    }
    if (equalsIgnoringCase(value, OVTRELON_TRACE_VALUE_JSON)) return Mode::json;
    return Mode::text;
}

const char* callName(Call call) {
    switch (call) {
        case Call::createSession:
            return OVTRELON_TRACE_CALL_CREATE_SESSION;
        case Call::createTrelon:
            return OVTRELON_TRACE_CALL_CREATE_TRELON;
        case Call::destroyTrelon:
            return OVTRELON_TRACE_CALL_DESTROY_TRELON;
        case Call::destroySession:
            return OVTRELON_TRACE_CALL_DESTROY_SESSION;
    }
    return "";
}

const Request* traced() noexcept {
    // Relaxed order is enough: a thread always sees its own increment, so the count cannot read 0
    // while its own traced request lives.
    if (tracedRequests.load(std::memory_order_relaxed) == 0) return nullptr;
    return current;
}

}  // namespace

Line::Line(Step step) noexcept : Line(traced(), step) {}

Request::Request(Call call, const Session* session, const char* name, const char* directory,
                 const Trelon* translator) noexcept
    : mode_(session != nullptr ? session->traceMode : readMode()), call_(call) {
    // Leaves output_ empty and the shared state untouched; the destructor and finish() test the
    // same mode to match.
    if (mode_ == Mode::off) return;
    output_.emplace();
    number_ = ++requestCount;
    previous_ = current;
    current = this;
    ++tracedRequests;
    // The Line copies number_ and points into output_, so both must be set by now. It is written
    // when this constructor returns, ahead of the lines of later steps.
    Line line(this, Step::request);
    line.text(OVTRELON_TRACE_KEY_CALL, callName(call));
    if (call == Call::createTrelon) {
        if (name != nullptr) line.text(OVTRELON_TRACE_KEY_NAME, name);
        line.text(OVTRELON_TRACE_KEY_DIRECTORY,
                  directory != nullptr ? directory : OVTRELON_TRACE_DIRECTORY_DEFAULT);
        // Tells a caller who passed the default directory from one who passed null.
        line.flag(OVTRELON_TRACE_KEY_DIRECTORY_GIVEN, directory != nullptr);
    }
    if (call != Call::createSession) line.pointer(OVTRELON_TRACE_KEY_SESSION, session);
    if (call == Call::destroyTrelon) line.pointer(OVTRELON_TRACE_KEY_TRANSLATOR, translator);
}

Request::~Request() {
    if (mode_ == Mode::off) return;
    // Correct only if requests end on the thread that began them, in reverse order.
    current = previous_;
    --tracedRequests;
}

// Needs a traced request, because Line dereferences output_; finish() checks that first.
void Request::writeResult(const Status* status, const void* result) noexcept {
    Line line(this, Step::result);
    line.text(OVTRELON_TRACE_KEY_CALL, callName(call_));
    line.number(OVTRELON_TRACE_KEY_CODE, status != nullptr ? status->code : 0);
    if (call_ == Call::createTrelon && result != nullptr) {
        line.pointer(OVTRELON_TRACE_KEY_TRANSLATOR, result);
    }
    if (call_ == Call::createSession && result != nullptr) {
        line.pointer(OVTRELON_TRACE_KEY_SESSION, result);
    }
    // found_ stays -1 unless found() was called, which leaves the member out.
    if (found_ >= 0) line.flag(OVTRELON_TRACE_KEY_FOUND, found_ == 1);
}

bool active() noexcept { return traced() != nullptr; }

}  // namespace ovtrelonmgr::trace
