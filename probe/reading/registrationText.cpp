/*
 * Explains a JSON syntax error to a reader, given the text, the byte offset where the scanner
 * stopped and the scanner's error name. jsonMistake looks for a familiar cause, mistakeOffset
 * moves the offset back to where that cause stands, and locateJsonError turns an offset into a
 * line, a column and a caret. mistakeOffset therefore has to run before locateJsonError if the
 * caret is to point at the cause. The functions share no state, and offsets count bytes
 * throughout. parseDescription is separate and yields a parsed value.
 */
#include "reading/registrationText.h"

#include <algorithm>
#include <cctype>

namespace probe {
namespace {

// Both limits count bytes, not characters: a longer line is cut to about kShownContext bytes on
// either side of the error.
constexpr std::size_t kMaxShownLine = 100;
constexpr std::size_t kShownContext = 40;

// In UTF-8 the second and later bytes of a character have the form 10xxxxxx.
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
    // A name missing from the table still gets a usable sentence, so callers need not check for
    // null.
    return "the text is not valid JSON";
}

JsonErrorPlace locateJsonError(const std::string& text, std::size_t offset) {
    JsonErrorPlace place;
    if (offset > text.size()) return place;
    place.known = true;
    place.offset = offset;
    place.atEnd = offset == text.size();
    // The search starts one byte before the offset, so an error on a line feed belongs to the line
    // it ends. Offset 0 is handled apart because 0 - 1 would wrap to npos and make rfind search
    // the whole text.
    const std::size_t lineStart =
        place.offset == 0 ? 0 : text.rfind('\n', place.offset - 1) + 1;  // npos + 1 == 0
    std::size_t lineEnd = text.find('\n', place.offset);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    // Drops the carriage return of a CRLF line end from the shown text, unless the error stands on
    // that very byte.
    if (lineEnd > lineStart && lineEnd > place.offset && text[lineEnd - 1] == '\r') --lineEnd;
    place.line = 1;
    for (std::size_t i = 0; i < lineStart; ++i) place.line += text[i] == '\n';
    place.column = place.offset - lineStart + 1;

    // Show a window around the error when the line is long, cut at
    // character boundaries.
    std::size_t from = lineStart, to = lineEnd;
    // In a line of 161 bytes with the error at offset 159, from becomes 119 and to is held at 161.
    // The two loops below then widen the window, so that neither end splits a UTF-8 character.
    if (to - from > kMaxShownLine) {
        from = place.offset > lineStart + kShownContext ? place.offset - kShownContext : lineStart;
        to = std::min(lineEnd, std::max(place.offset, from) + kShownContext);
        while (from > lineStart && isContinuation(static_cast<unsigned char>(text[from]))) --from;
        while (to < lineEnd && isContinuation(static_cast<unsigned char>(text[to]))) ++to;
    }
    const std::string prefix = from > lineStart ? "..." : "";
    place.lineText = prefix + text.substr(from, to - from) + (to < lineEnd ? "..." : "");
    place.caret = std::string(prefix.size(), ' ');
    // The caret line copies tabs, so that it lines up at any tab width, and adds one space for
    // each character rather than each byte. The caret can thus stand left of the byte column:
    // after two characters of two bytes each, column 9 has only 6 spaces before the caret.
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

std::string wideEncoding(const std::string& text) {
    static const struct {
        const char* mark;
        std::size_t size;
        const char* name;
    } kMarks[] = {
        // UTF-32's marks first: the little-endian one begins with UTF-16's.
        {"\xff\xfe\x00\x00", 4, "UTF-32 (little-endian) with a byte-order mark"},
        {"\x00\x00\xfe\xff", 4, "UTF-32 (big-endian) with a byte-order mark"},
        {"\xff\xfe", 2, "UTF-16 (little-endian) with a byte-order mark"},
        {"\xfe\xff", 2, "UTF-16 (big-endian) with a byte-order mark"},
    };
    // The size is passed explicitly because the UTF-32 marks contain zero bytes. compare clamps to
    // the text's length, so a text shorter than a mark simply does not match.
    for (const auto& mark : kMarks)
        if (text.compare(0, mark.size, mark.mark, mark.size) == 0) return mark.name;
    // ASCII text in UTF-16: a zero byte after (little-endian) or before
    // (big-endian) each of its first characters.
    const std::size_t pairs = std::min<std::size_t>(text.size() / 2, 8);
    // Fewer than four bytes are too little to tell; one pair with a zero byte proves nothing.
    if (pairs < 2) return std::string();
    bool little = true, big = true;
    for (std::size_t i = 0; i < pairs; ++i) {
        const char first = text[2 * i], second = text[2 * i + 1];
        // One pair that breaks the pattern rules an order out for good. Both flags cannot stay
        // true, since they demand opposite things of the first byte.
        little &= first != '\0' && second == '\0';
        big &= first == '\0' && second != '\0';
    }
    return little ? "UTF-16 (little-endian) without a byte-order mark"
           : big  ? "UTF-16 (big-endian) without a byte-order mark"
                  : std::string();
}

namespace {

// The start of the string that holds offset: the byte after its opening
// quote, or npos when offset lies in no string of its line.
std::size_t stringStart(const std::string& text, std::size_t offset) {
    bool inString = false;
    std::size_t start = std::string::npos;
    // Starting at the line is enough, as a valid JSON string holds no raw line feed.
    const std::size_t lineStart = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;
    for (std::size_t i = lineStart; i < offset && i < text.size(); ++i) {
        // Skips the escaped character too, so that \" does not count as the end of the string.
        if (inString && text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            inString = !inString;
            start = i + 1;
        }
    }
    return inString ? start : std::string::npos;
}

// True when the string that begins at start reads as a Windows path: a
// drive letter and a colon, two backslashes, a path variable, or a "." or
// ".." folder, before a backslash.
bool looksLikeWindowsPath(const std::string& text, std::size_t start) {
    // Reading past the end gives a zero byte, so the look-ahead below needs no length checks.
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    const char first = at(start);
    if (std::isalpha(static_cast<unsigned char>(first)) && at(start + 1) == ':' &&
        (at(start + 2) == '\\' || at(start + 2) == '/'))
        return true;
    if (first == '\\' && at(start + 1) == '\\') return true;
    // A leading $ is enough by itself; what follows it is not examined.
    if (first == '$') return true;
    return first == '.' &&
           (at(start + 1) == '\\' || (at(start + 1) == '.' && at(start + 2) == '\\'));
}

// Where the backslash that begins the escape at offset stands: the scanner
// stops at the letter after it, or at the digit of a "\u" that is no hex
// digit; npos when no escape begins there.
std::size_t escapeBackslash(const std::string& text, std::size_t offset) {
    if (offset == 0 || offset > text.size()) return std::string::npos;
    if (text[offset - 1] == '\\') return offset - 1;
    for (std::size_t back = 2; back <= 5 && back <= offset; ++back)
        if (text[offset - back] == '\\' && text[offset - back + 1] == 'u') return offset - back;
    return std::string::npos;
}

}  // namespace

std::string jsonMistake(const std::string& text, std::size_t offset, const std::string& jparError) {
    // The encoding is tested first, because in UTF-16 or UTF-32 text the scanner's error and the
    // bytes at the offset say nothing about the real cause.
    const std::string encoding = wideEncoding(text);
    if (!encoding.empty())
        return "the file is saved as " + encoding +
               ", and registration files are read as UTF-8 (save it as UTF-8): PowerShell 5's "
               "> and Out-File and Notepad's \"Unicode\" write UTF-16";
    if (jparError == "jpar_errorInvalidStringSequence") {
        const std::size_t backslash = escapeBackslash(text, offset);
        // npos is passed on here, so a single check below covers both a missing backslash and a
        // backslash outside any string.
        const std::size_t start =
            backslash == std::string::npos ? backslash : stringStart(text, backslash);
        if (start != std::string::npos && looksLikeWindowsPath(text, start))
            return "a single backslash in a path: in a JSON string a backslash begins an "
                   "escape, so write each backslash as \\\\ or use /";
    }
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
    // An escape that is not one is shown at its backslash, not at the
    // letter after it where the scanner stopped.
    if (jparError == "jpar_errorInvalidStringSequence") {
        const std::size_t backslash = escapeBackslash(text, offset);
        return backslash == std::string::npos ? offset : backslash;
    }
    if (jparError != "jpar_errorTrailingComma" || offset > text.size()) return offset;
    // comma is one past the byte under test, which lets the loop stop at 0 without wrapping. For
    // "[1, 2,\t\r\n  ]" and offset 11 it walks back to 6, and the comma is found at 5. If no comma
    // stands there, the offset is returned unchanged.
    std::size_t comma = offset;
    while (comma > 0 && (text[comma - 1] == ' ' || text[comma - 1] == '\t' ||
                         text[comma - 1] == '\r' || text[comma - 1] == '\n'))
        --comma;
    return comma > 0 && text[comma - 1] == ',' ? comma - 1 : offset;
}

std::optional<Json> parseDescription(const std::string& text) {
    // The false turns exceptions off, so a syntax error comes back as a discarded value, which
    // becomes nullopt.
    Json parsed = Json::parse(validUtf8(text), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace probe
