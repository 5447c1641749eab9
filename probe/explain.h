// Plain-words explanations of a failed translator creation, built from the
// manager's own trace of the request and the description it reported, and
// from what the probe sees in the files that the trace names. Nothing here
// changes what the manager reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probeSystem.h"
#include "trace.h"

namespace probe {

struct Explanation {
    // A few words for a summary line ("no registration file").
    std::string cause;
    // The trace step where the request failed; "" when the trace has none.
    std::string failedStep;
    // The explanation as paragraphs, each one or more lines of text.
    std::vector<std::string> paragraphs;
    // The facts behind it, for --json: "file", "line", "column",
    // "registry_key", "fix_command", "library", "registered_here", ...
    Json facts = Json::object();
};

// Explains the failure of creating name, from the request's trace and the
// description (nullopt when there was none or it is not JSON).
// defaultRequest, when given, is the trace of a request without a directory,
// which shows how the manager reads the shared directory.
Explanation explainFailure(const System& system, const std::string& name, const Trace& trace,
                           const std::optional<Json>& description,
                           const Trace* defaultRequest = nullptr);

// True when a built-in path variable failed and the explanation could say
// more with the trace of a request without a directory.
bool wantsDefaultRequest(const Trace& trace);

// Where a JSON syntax error lies in a text, given its byte offset.
struct JsonErrorPlace {
    // False when the offset lies beyond the text.
    bool known = false;
    std::size_t offset = 0;  // 0-based byte offset
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based, in bytes
    bool atEnd = false;      // the error is at the end of the text
    // The line holding the error (shortened around it when long), and a
    // line with a caret under the error's first byte.
    std::string lineText;
    std::string caret;
};

JsonErrorPlace locateJsonError(const std::string& text, std::size_t offset);

// The common mistake that a JSON error at offset shows, in words ("a
// comment", "single quotes", "a trailing comma", "a byte-order mark"), or ""
// when it is none of them.
std::string jsonMistake(const std::string& text, std::size_t offset, const std::string& jparError);

// Parses a description text; bytes that are not UTF-8 (the manager copies
// registration text byte for byte) are replaced by U+FFFD first. nullopt
// when the text is not JSON even so.
std::optional<Json> parseDescription(const std::string& text);

}  // namespace probe
