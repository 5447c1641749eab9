/*
 * Walks a NUL-terminated JSON text by recursive descent: a parse step takes a position and returns
 * the one after what it accepted, or null. parseValue hands objects and arrays to one shared loop,
 * which comes back to parseValue for nested values through the member and element steps. Results
 * go into the caller's record, whose kind is often set before the text is known to match, so after
 * a null the kind tells a reported failure from a silent one. The validating, lookup, string and
 * bracket functions at the end are built on these steps.
 */
#include "json/jpar_reference.h"

namespace json::testing {
namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

const char* skipWhitespace(const char* p) {
    while (isWhitespace(*p)) ++p;
    return p;
}

// Returns null so that a step can record its failure and give up in one return statement; a null
// info drops the details but not the failure.
const char* setError(jpar_ValueInfo* info, const char* pos, jpar_Error code) {
    if (info != nullptr) {
        info->kind = jpar_kindFailure;
        info->errorPos = pos;
        info->errorCode = code;
    }
    return nullptr;
}

void setKind(jpar_ValueInfo* info, jpar_Kind kind) {
    if (info != nullptr) info->kind = kind;
}

const char* copyError(jpar_ValueInfo* info, const jpar_ValueInfo& inner) {
    return setError(info, inner.errorPos, inner.errorCode);
}

using Alternative = const char* (*)(const char*, jpar_ValueInfo*);

const Alternative kAlternatives[] = {parseString, parseNumber,  parseObject,
                                     parseArray,  parseBoolean, parseNull};

// The member and element loop shared by objects and arrays.
const char* parseContainer(const char* p, jpar_ValueInfo* info, char opener, char closer,
                           jpar_Kind kind, jpar_Error unclosed, bool members) {
    if (*p != opener) return setError(info, p, unclosed);
    setKind(info, kind);
    if (info != nullptr) info->start = p;
    p = skipWhitespace(p + 1);
    // Without this check a lone "{" would go on to parseMemberName and be reported as a missing
    // quote instead of a missing bracket.
    if (*p == '\0') return setError(info, p, unclosed);
    for (;;) {
        // Serves both the empty container and the end of a full one, because parseSeparator leaves
        // p on the closer. A closer after a comma does not get here: parseSeparator has already
        // refused it.
        if (*p == closer) return p + 1;
        // Nested values write to a record of their own, so the container's kind and start survive
        // a successful scan; only a nested failure is copied outward.
        jpar_ValueInfo inner;
        if (members) {
            p = parseMemberName(p, &inner);
            if (p == nullptr) return copyError(info, inner);
            p = parseMemberValue(p, &inner);
        } else {
            // The closer was ruled out above, so a null from parseElement means that inner holds
            // an error and may be copied.
            p = parseElement(p, &inner);
        }
        if (p == nullptr) return copyError(info, inner);
    }
}

// Steps over a comma to the next item but stays on a closer, for the loop to see. From just after
// the 1, "1 , 2" leads to the 2 and "1 }" leads to the bracket.
const char* parseSeparator(const char* p, jpar_ValueInfo* info, char closer, jpar_Error unclosed) {
    p = skipWhitespace(p);
    if (*p == ',') {
        p = skipWhitespace(p + 1);
        if (*p == closer) return setError(info, p, jpar_errorTrailingComma);
        return p;
    }
    if (*p == closer) return p;
    if (*p == '\0') return setError(info, p, unclosed);
    return setError(info, p, jpar_errorCommaExpected);
}

bool startsWith(const char* p, const char* literal) {
    for (; *literal != '\0'; ++p, ++literal) {
        // The terminator of p differs from every byte of the literal, so a short text ends the
        // comparison before it is overrun.
        if (*p != *literal) return false;
    }
    return true;
}

}  // namespace

const char* parseValue(const char* p, jpar_ValueInfo* info) {
    const char* bestPos = nullptr;
    jpar_Error bestCode = jpar_errorNone;
    for (Alternative alternative : kAlternatives) {
        const char* end = alternative(p, info);
        if (end != nullptr) return end;
        // Number, boolean and null fail without an error position and leave their own kind, so the
        // kind check keeps errorPos from being read for them. For "[1 2]" the string and object
        // attempts fail at 0 and the array attempt at 3, so the missing comma is what gets
        // reported.
        if (info != nullptr && info->kind == jpar_kindFailure &&
            reinterpret_cast<uintptr_t>(info->errorPos) > reinterpret_cast<uintptr_t>(bestPos)) {
            bestPos = info->errorPos;
            bestCode = info->errorCode;
        }
    }
    // The last alternative has left its own kind in the record, so the failure has to be written
    // again. For "x" the string attempt's missing quote at the first byte is kept.
    return setError(info, bestPos, bestCode);
}

const char* parseString(const char* p, jpar_ValueInfo* info) {
    setKind(info, jpar_kindString);
    if (*p != '"') return setError(info, p, jpar_errorDoubleQuoteExpected);
    const char* start = p + 1;
    for (const char* q = start;;) {
        char c = *q;
        if (c == '\0') return setError(info, q, jpar_errorDoubleQuoteExpected);
        if (c == '"') {
            if (info != nullptr) {
                info->start = start;
                // Counts the bytes as written, without decoding: a backslash followed by n counts
                // as two.
                info->length = static_cast<uint32_t>(q - start);
            }
            return q + 1;
        }
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            return setError(info, q, jpar_errorDoubleQuoteExpected);
        }
        if (c != '\\') {
            ++q;
            continue;
        }
        c = q[1];
        if (c == '"' || c == '/' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
            c == 't') {
            q += 2;
        } else if (c == 'u') {
            q += 2;
            for (int i = 0; i < 4; ++i, ++q) {
                // Fails at the first byte that is not a hex digit; the terminator is one such
                // byte, so the loop cannot run past the end of the text.
                if (!isHex(*q)) return setError(info, q, jpar_errorInvalidStringSequence);
            }
        } else {
            return setError(info, q + 1, jpar_errorInvalidStringSequence);
        }
    }
}

const char* parseNumber(const char* p, jpar_ValueInfo* info) {
    setKind(info, jpar_kindNumber);
    if (info != nullptr) {
        info->start = p;
        info->isReal = 0;
    }
    const char* q = p;
    // Fails without an error position, leaving kind, start and isReal written but length not.
    // parseValue turns this into a reported failure.
    if (*q != '-' && !isDigit(*q)) return nullptr;
    ++q;
    while (isDigit(*q)) ++q;
    bool isReal = false;
    if (*q == '.') {
        isReal = true;
        ++q;
        while (isDigit(*q)) ++q;
    }
    if (*q == 'e' || *q == 'E') {
        ++q;
        // After the exponent letter one sign or digit is enough: "1e" fails, while "1e+" is
        // accepted with no digits after the sign.
        if (*q != '+' && *q != '-' && !isDigit(*q)) return nullptr;
        ++q;
        while (isDigit(*q)) ++q;
        isReal = true;
    }
    if (info != nullptr) {
        info->length = static_cast<uint32_t>(q - p);
        info->isReal = isReal ? 1 : 0;
    }
    return q;
}

const char* parseObject(const char* p, jpar_ValueInfo* info) {
    return parseContainer(p, info, '{', '}', jpar_kindObject, jpar_errorCurlyBracketExpected, true);
}

const char* parseArray(const char* p, jpar_ValueInfo* info) {
    return parseContainer(p, info, '[', ']', jpar_kindArray, jpar_errorSquareBracketExpected,
                          false);
}

const char* parseBoolean(const char* p, jpar_ValueInfo* info) {
    setKind(info, jpar_kindBoolean);
    // Only the literal itself is compared, so "truex" gives the position of the x and the caller
    // judges what follows.
    if (startsWith(p, "true")) {
        if (info != nullptr) info->boolValue = 1;
        return p + 4;
    }
    if (startsWith(p, "false")) {
        if (info != nullptr) info->boolValue = 0;
        return p + 5;
    }
    return nullptr;
}

const char* parseNull(const char* p, jpar_ValueInfo* info) {
    setKind(info, jpar_kindNull);
    return startsWith(p, "null") ? p + 4 : nullptr;
}

const char* parseMemberName(const char* p, jpar_ValueInfo* info) {
    p = parseString(p, info);
    if (p == nullptr) return nullptr;
    p = skipWhitespace(p);
    // On success info describes the name; a missing colon replaces that with a failure at the byte
    // found in its place.
    if (*p != ':') return setError(info, p, jpar_errorColonExpected);
    return skipWhitespace(p + 1);
}

const char* parseMemberValue(const char* p, jpar_ValueInfo* info) {
    p = parseValue(p, info);
    if (p == nullptr) return nullptr;
    return parseSeparator(p, info, '}', jpar_errorCurlyBracketExpected);
}

const char* parseElement(const char* p, jpar_ValueInfo* info) {
    // Returns null without touching info, which lets a caller that steps through an array tell its
    // end from an error.
    if (*p == ']') return nullptr;
    p = parseValue(p, info);
    if (p == nullptr) return nullptr;
    return parseSeparator(p, info, ']', jpar_errorSquareBracketExpected);
}

bool validate(const char* text, jpar_ErrorInfo* error) {
    jpar_ValueInfo info;
    const char* p = parseValue(skipWhitespace(text), &info);
    if (p == nullptr) {
        // A null from parseValue comes with a failure in info, so both fields are set here. On a
        // valid text the caller's error is left as it was.
        if (error != nullptr) *error = {info.errorPos, info.errorCode};
        return false;
    }
    p = skipWhitespace(p);
    if (*p == '\0') return true;
    if (error != nullptr) *error = {p, jpar_errorTrailingChar};
    return false;
}

const char* findMember(const char* text, const char* key) {
    const char* p = skipWhitespace(text);
    if (*p != '{') return nullptr;
    p = skipWhitespace(p + 1);
    for (;;) {
        jpar_ValueInfo name;
        const char* value = parseMemberName(p, &name);
        if (value == nullptr) return nullptr;
        // The first matching name wins, so later duplicates are not seen, and nothing after the
        // match is checked.
        if (jpar_keyEquals(key, name.start, name.length)) return value;
        p = parseValue(value, nullptr);
        if (p == nullptr) return nullptr;
        p = skipWhitespace(p);
        // Anything but a comma ends the search, be it the closing bracket, the end of the text or
        // a malformed separator.
        if (*p != ',') return nullptr;
        p = skipWhitespace(p + 1);
        if (*p == '}') return nullptr;
    }
}

// The result points into the caller's text with its escapes still encoded, and rawCount bounds it,
// not a terminator. A null, malformed or non-string value gives an empty string and a count of 0.
const char* getString(const char* value, uint32_t* rawCount) {
    static const char kEmpty[] = "";
    *rawCount = 0;
    if (value == nullptr) return kEmpty;
    jpar_ValueInfo info;
    if (parseValue(skipWhitespace(value), &info) == nullptr || info.kind != jpar_kindString) {
        return kEmpty;
    }
    *rawCount = info.length;
    return info.start;
}

// The text must start at the bracket itself, with no whitespace before it. Walking whole members
// or elements keeps brackets inside strings and nested containers from being taken for the closer;
// "[[1]]" gives 4, the bracket's own position and not the one after it.
const char* findClosingBracket(const char* text) {
    bool members = *text == '{';
    if (!members && *text != '[') return nullptr;
    char closer = members ? '}' : ']';
    const char* p = skipWhitespace(text + 1);
    if (*p == '\0') return nullptr;
    for (;;) {
        if (*p == closer) return p;
        jpar_ValueInfo inner;
        if (members) {
            p = parseMemberName(p, &inner);
            if (p == nullptr) return nullptr;
            p = parseMemberValue(p, &inner);
        } else {
            p = parseElement(p, &inner);
        }
        if (p == nullptr) return nullptr;
    }
}

}  // namespace json::testing
