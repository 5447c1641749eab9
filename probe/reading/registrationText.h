// What the probe reads in the text of a registration file or a description:
// where a JSON error lies, with the line and a caret, and the error and the
// common mistakes in words.
#pragma once

#include "reading/trace.h"

#include <cstddef>
#include <optional>
#include <string>

namespace probe {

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

// The encoding of a text saved as UTF-16 or UTF-32 rather than UTF-8
// ("UTF-16 (little-endian) with a byte-order mark"), known by its
// byte-order mark or, for UTF-16 without one, by a zero byte in every other
// place; "" for any other text.
std::string wideEncoding(const std::string& text);

// The offset at which the mistake behind a JSON error at offset is best
// shown: a trailing comma's own, for the error the scanner reports at the
// bracket after it; the backslash of an escape that is none, for the error
// the scanner reports at the letter after it; else offset.
std::size_t mistakeOffset(const std::string& text, std::size_t offset,
                          const std::string& jparError);

// Parses a description text; bytes that are not UTF-8 (the manager copies
// registration text byte for byte) are replaced by U+FFFD first. nullopt
// when the text is not JSON even so.
std::optional<Json> parseDescription(const std::string& text);

// The scanner's error (a "jpar_error" name) in words.
const char* jsonErrorInWords(const std::string& name);

}  // namespace probe
