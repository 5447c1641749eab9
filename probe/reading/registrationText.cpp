#include "reading/registrationText.h"

#include <algorithm>

namespace probe {
namespace {

constexpr std::size_t kMaxShownLine = 100;
constexpr std::size_t kShownContext = 40;

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

const char* jsonErrorInWords(const std::string& name) {
    struct Words {
        const char* name;
        const char* words;
    };
    static const Words kTable[] = {
        {"jpar_errorValueExpected", "a value is expected here"},
        {"jpar_errorDoubleQuoteExpected",
         "a double quote is expected here: a string or member name must start with one, a "
         "string must be closed before the end of the text and may hold no control "
         "character, and here no value of any kind begins"},
        {"jpar_errorCurlyBracketExpected", "an object is not closed with \"}\""},
        {"jpar_errorSquareBracketExpected", "an array is not closed with \"]\""},
        {"jpar_errorColonExpected", "a colon is expected after the member name"},
        {"jpar_errorCommaExpected", "a comma or the closing bracket is expected here"},
        {"jpar_errorInvalidStringSequence",
         "a backslash in a string begins no valid escape (\\u needs four hexadecimal digits)"},
        {"jpar_errorTrailingComma", "a comma is followed by the closing bracket"},
        {"jpar_errorTrailingChar", "more text follows the end of the JSON value"},
    };
    for (const Words& entry : kTable)
        if (name == entry.name) return entry.words;
    return "the text is not valid JSON";
}

JsonErrorPlace locateJsonError(const std::string& text, std::size_t offset) {
    JsonErrorPlace place;
    if (offset > text.size()) return place;
    place.known = true;
    place.offset = offset;
    place.atEnd = offset == text.size();
    const std::size_t lineStart =
        place.offset == 0 ? 0 : text.rfind('\n', place.offset - 1) + 1;  // npos + 1 == 0
    std::size_t lineEnd = text.find('\n', place.offset);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    if (lineEnd > lineStart && lineEnd > place.offset && text[lineEnd - 1] == '\r') --lineEnd;
    place.line = 1;
    for (std::size_t i = 0; i < lineStart; ++i) place.line += text[i] == '\n';
    place.column = place.offset - lineStart + 1;

    // Show a window around the error when the line is long, cut at
    // character boundaries.
    std::size_t from = lineStart, to = lineEnd;
    if (to - from > kMaxShownLine) {
        from = place.offset > lineStart + kShownContext ? place.offset - kShownContext : lineStart;
        to = std::min(lineEnd, std::max(place.offset, from) + kShownContext);
        while (from > lineStart && isContinuation(static_cast<unsigned char>(text[from]))) --from;
        while (to < lineEnd && isContinuation(static_cast<unsigned char>(text[to]))) ++to;
    }
    const std::string prefix = from > lineStart ? "..." : "";
    place.lineText = prefix + text.substr(from, to - from) + (to < lineEnd ? "..." : "");
    place.caret = std::string(prefix.size(), ' ');
    for (std::size_t i = from; i < place.offset && i < to; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t')
            place.caret += '\t';
        else if (!isContinuation(c))
            place.caret += ' ';
    }
    place.caret += '^';
    return place;
}

std::string jsonMistake(const std::string& text, std::size_t offset, const std::string& jparError) {
    if (offset == 0 && text.compare(0, 3, "\xef\xbb\xbf") == 0)
        return "a byte-order mark: the file starts with the bytes of a UTF-8 byte-order mark, "
               "which registration files must not have (save it as UTF-8 without one)";
    if (offset < text.size() && text[offset] == '/' && offset + 1 < text.size() &&
        (text[offset + 1] == '/' || text[offset + 1] == '*'))
        return "a comment: JSON has no comments, remove it";
    if (offset < text.size() && text[offset] == '\'')
        return "single quotes: JSON strings and member names take double quotes";
    if (jparError == "jpar_errorTrailingComma")
        return "a trailing comma: JSON allows no comma after the last member of an object or "
               "the last element of an array";
    return std::string();
}

std::size_t mistakeOffset(const std::string& text, std::size_t offset,
                          const std::string& jparError) {
    if (jparError != "jpar_errorTrailingComma" || offset > text.size()) return offset;
    std::size_t comma = offset;
    while (comma > 0 && (text[comma - 1] == ' ' || text[comma - 1] == '\t' ||
                         text[comma - 1] == '\r' || text[comma - 1] == '\n'))
        --comma;
    return comma > 0 && text[comma - 1] == ',' ? comma - 1 : offset;
}

std::optional<Json> parseDescription(const std::string& text) {
    Json parsed = Json::parse(validUtf8(text), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace probe
