// The manager's step trace as the probe reads it: the JSON lines that the
// library writes to standard error while OVTRELON_DEBUG is "json", one
// object per step, each with the request it belongs to and the step's name.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace probe {

// Steps and descriptions keep their members in the order they were written.
using Json = nlohmann::ordered_json;

// The steps' names, as the library writes them.
extern const char* const kStepRequest;
extern const char* const kStepSharedDir;
extern const char* const kStepRegistrationFile;
extern const char* const kStepJsonValidation;
extern const char* const kStepLibraryPath;
extern const char* const kStepPathVariable;
extern const char* const kStepExpandedPath;
extern const char* const kStepLoad;
extern const char* const kStepEntryPoint;
extern const char* const kStepPluginResult;
extern const char* const kStepResult;

class Trace {
public:
    // Reads captured standard error: every line that is a JSON object with
    // an integer "request" and a string "step" is a step, kept as it came
    // (members the probe does not know included). Other lines (text from a
    // plug-in, a line cut short) are passed over. Line ends may be LF or
    // CRLF.
    static Trace read(const std::string& captured);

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
};

// The member as text, or "" when it is missing or not a string.
std::string textOf(const Json& object, const char* member);
// True when the member is present (and not null).
bool has(const Json& object, const char* member);

// Replaces the bytes of a text that are not UTF-8 by U+FFFD, so that any
// text the library or a plug-in writes can be parsed.
std::string validUtf8(const std::string& text);

}  // namespace probe
