// Plain-words explanations of a failed translator creation, from the error
// description the manager reported and from what the probe can see itself.
// Nothing here changes what the manager reported.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "probeSystem.h"

namespace probe {

// Descriptions keep their members in the order the manager wrote them.
using Description = nlohmann::ordered_json;

struct ProbeRequest {
    std::string name;
    // The registration directory; nullopt for the default one.
    std::optional<std::string> directory;
};

// Returns the explanation as paragraphs, each one or more lines of text;
// empty when the probe has nothing to add to the description.
std::vector<std::string> explainFailure(const System& system, const ProbeRequest& request,
                                        const Description& description);

// Where a JSON syntax error lies in a text, given the text from the error
// to its end (the description's "error_pos").
struct JsonErrorPlace {
    // False when rest is not the end of text.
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

JsonErrorPlace locateJsonError(const std::string& text, const std::string& rest);

// Parses a description text. Bytes that are not UTF-8 (the manager copies
// registration text byte for byte) are replaced by U+FFFD first, so that
// any description the manager writes can be read. nullopt when the text is
// not JSON even so.
std::optional<Description> parseDescription(const std::string& text);

}  // namespace probe
