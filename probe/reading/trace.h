// The manager's step trace as the probe reads it: the JSON lines that the
// library writes to standard error while OVTRELON_DEBUG is "json", one
// object per step, each with the request it belongs to and the step's name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ovtrelonmgr_trace.h>
#include <string>
#include <vector>

namespace probe {

// Steps and descriptions keep their members in the order they were written.
using Json = nlohmann::ordered_json;

// The steps' names, as the library writes them: kStepRequest,
// kStepHeldFailure, ... for every step of the header's list.
#define OVTRELON_PROBE_STEP_NAME_(step, Step, name, repeats, list) \
    inline constexpr const char* kStep##Step = name;
OVTRELON_TRACE_STEPS(OVTRELON_PROBE_STEP_NAME_)
#undef OVTRELON_PROBE_STEP_NAME_

class Trace {
public:
    // Reads captured standard error: every line that is a JSON object with
    // an integer "request" and a string "step" is a step, kept as it came
    // (members the probe does not know included). Other lines (text from a
    // plug-in, a line cut short) are passed over. Line ends may be LF or
    // CRLF; a step written right after text without a line end is read as
    // a line of its own.
    static Trace read(const std::string& captured);

    // Appends what calls of the manager wrote, trusting only the manager's
    // own lines: a call's first step must be "request", with a number above
    // every request read before; after it only steps of that request count,
    // in the order the library writes them, up to its "result"; and a step
    // counts only when "request" and "step" are its first members and every
    // member the probe knows has the type the library writes. Everything
    // the plug-in's entry point writes (from the entry point's step to the
    // plug-in's result) goes to otherOutput(), whatever it looks like; so
    // does every line out of that order. When the plug-in did not return
    // (the process ended in the call, and the manager's answer never came),
    // nothing after the entry point's step is the manager's for certain:
    // all of it goes to otherOutput().
    void appendCall(const std::string& captured, bool pluginReturned = true);

    // Appends the steps of another capture after these.
    void append(const Trace& other);

    // The lines that were not steps, each with its line end, as they came:
    // what a plug-in or the host's runtime wrote to standard error meanwhile.
    const std::string& otherOutput() const { return otherOutput_; }

    const std::vector<Json>& steps() const { return steps_; }
    bool empty() const { return steps_.empty(); }

    // The last step of that name, or null.
    const Json* last(const char* step) const;
    // Every step of that name, in order.
    std::vector<const Json*> all(const char* step) const;

private:
    std::vector<Json> steps_;
    std::string otherOutput_;
    std::int64_t lastRequest_ = 0;
};

// The first member of the step that the library writes with another type
// ("" when there is none).
std::string mistypedMember(const Json& step);

// The member as text, or "" when it is missing or not a string.
std::string textOf(const Json& object, const char* member);
// True when the member is present (and not null).
bool has(const Json& object, const char* member);
// The member as a number or a truth value, or otherwise when it is missing
// or of another type.
std::int64_t numberOf(const Json& object, const char* member, std::int64_t otherwise);
bool truthOf(const Json& object, const char* member, bool otherwise);

// Replaces the bytes of a text that are not UTF-8 by U+FFFD, so that any
// text the library or a plug-in writes can be parsed.
std::string validUtf8(const std::string& text);

// The text as the trace shows it, for a terminal: bytes that are not UTF-8
// become U+FFFD, and control characters (C0, DEL, C1) and the line and
// paragraph separators U+2028 and U+2029 are written as JSON escapes
// ("\u001b", "\n"), so that no name can move the cursor or start a line.
// quoted() also escapes quotes and backslashes, and puts the text in quotes;
// shownLines() keeps the line feeds of a text of several lines.
std::string shown(const std::string& text);
std::string shownLines(const std::string& text);
std::string quoted(const std::string& text);

// The text as a JSON document keeps it: object[key] is the text as valid
// UTF-8 and, when the text is not, object[key + "_bytes"] holds its bytes,
// each as two lower-case hex digits, so that nothing of it is lost.
void putText(Json& object, const std::string& key, const std::string& text);

}  // namespace probe
