/*
 * Splits captured output into lines and sorts each one: a line that qualifies as a step is stored
 * as parsed JSON, any other goes unchanged into the remaining output. Each candidate line passes
 * through the UTF-8 repair before the parser sees it, because the parser rejects malformed bytes.
 * The look-ups rely on the check made while reading, so they index "step" without testing for it.
 * The pointers they return point into the trace's own vector and last only until that vector
 * changes or the trace is destroyed.
 */
#include "trace.h"

#include <algorithm>

namespace probe {

const char* const kStepRequest = "request";
const char* const kStepSharedDir = "shared_dir";
const char* const kStepRegistrationFile = "registration_file";
const char* const kStepJsonValidation = "json_validation";
const char* const kStepLibraryPath = "library_path";
const char* const kStepPathVariable = "path_variable";
const char* const kStepExpandedPath = "expanded_path";
const char* const kStepLoad = "load";
const char* const kStepEntryPoint = "entry_point";
const char* const kStepPluginResult = "plugin_result";
const char* const kStepResult = "result";

namespace {

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t sequenceLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 would pass U+10FFFF, so
    // neither starts a sequence.
    std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
    // Must precede the reads below, which would otherwise run past the end of a truncated text.
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if (!isContinuation(byte(i + k))) return 0;
    const unsigned char second = byte(i + 1);
    // The second byte rules out what the lead byte alone cannot: overlong forms after e0 and f0,
    // surrogates after ed, and values above U+10FFFF after f4.
    if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) ||
        (c == 0xf0 && second < 0x90) || (c == 0xf4 && second > 0x8f))
        return 0;
    return length;
}

}  // namespace

std::string validUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            result += "\xef\xbf\xbd";
            // Skips one byte only, so a valid character right after a bad lead byte is kept.
            ++i;
        } else {
            result.append(text, i, length);
            i += length;
        }
    }
    return result;
}

Trace Trace::read(const std::string& captured) {
    Trace trace;
    std::size_t start = 0;
    while (start < captured.size()) {
        std::size_t end = captured.find('\n', start);
        if (end == std::string::npos) end = captured.size();
        std::size_t length = end - start;
        // The length test keeps an empty line from looking at the byte before its own start.
        if (length != 0 && captured[end - 1] == '\r') --length;
        // With exceptions off, a malformed line yields a discarded value, which fails the
        // is_object test below.
        Json step = length != 0 && captured[start] == '{'
                        ? Json::parse(validUtf8(captured.substr(start, length)), nullptr, false)
                        : Json();
        // contains comes before each index, since indexing a missing member here would insert it.
        if (step.is_object() && step.contains("request") && step["request"].is_number_integer() &&
            step.contains("step") && step["step"].is_string())
            trace.steps_.push_back(std::move(step));
        else
            trace.otherOutput_.append(captured, start, std::min(end + 1, captured.size()) - start);
        start = end + 1;
    }
    return trace;
}

void Trace::append(const Trace& other) {
    steps_.insert(steps_.end(), other.steps_.begin(), other.steps_.end());
    otherOutput_ += other.otherOutput_;
}

// Searches from the back, so the newest step wins after an append.
const Json* Trace::last(const char* step) const {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
        if ((*it)["step"] == step) return &*it;
    return nullptr;
}

std::vector<const Json*> Trace::all(const char* step) const {
    std::vector<const Json*> found;
    for (const Json& s : steps_)
        if (s["step"] == step) found.push_back(&s);
    return found;
}

std::string textOf(const Json& object, const char* member) {
    if (!object.is_object()) return std::string();
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has(const Json& object, const char* member) {
    if (!object.is_object()) return false;
    const auto it = object.find(member);
    return it != object.end() && !it->is_null();
}

}  // namespace probe
