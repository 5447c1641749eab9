/*
 * Scans NUL-terminated JSON text in place, choosing what to try from the first byte of a value.
 * Single strings and numbers go through small helpers, which are shared with the loop that scans a
 * whole object or array and keeps its nesting in a bit stack. Inside, errors travel in a Failure,
 * and the outer functions copy them into the caller's record if there is one. The member and
 * element functions let a caller step through a container one item at a time, and each returned
 * position is where the next call starts.
 */
#include "json/jpar.h"
#include "json/jpar_bytes.h"

namespace {

using json::Horizon;

// Left uninitialised by its users, so it may be read only after a helper that was given it has
// returned null.
struct Failure {
    const char* pos;
    jpar_Error code;
};

// Keeps where and why a skip failed in *failure, for the caller that has
// the value info; answers null, the skip's sign of failure.
const char* keepFailure(Failure* failure, const char* pos, jpar_Error code) {
    failure->pos = pos;
    failure->code = code;
    return nullptr;
}

// Marks the caller's value info, when there is one, as a failure at the
// kept position with the kept code.
void markFailed(jpar_ValueInfo* info, const Failure& failure) {
    if (info != nullptr) {
        info->kind = jpar_kindFailure;
        info->errorPos = failure.pos;
        info->errorCode = failure.code;
    }
}

// As markFailed for a failure at pos with code; answers null.
const char* markFailedAt(jpar_ValueInfo* info, const char* pos, jpar_Error code) {
    markFailed(info, Failure{pos, code});
    return nullptr;
}

// Scans a string body from the byte after the opening quote; returns the
// position of the closing quote.
JPAR_INLINE const char* scanStringBody(const char* p, Failure* failure, Horizon& horizon) {
    for (;;) {
        // The skip stops at a byte that needs a decision. A quote ends the body, a backslash
        // starts an escape, and anything else means that the string is not closed.
        p = jpar_skipPlainStringBytes(p, horizon);
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') return p;
        if (c != '\\') return keepFailure(failure, p, jpar_errorDoubleQuoteExpected);
        const char escape = p[1];
        if (escape == 'u') {
            for (int i = 2; i < 6; ++i) {
                if (!jpar_isHexDigit(p[i])) {
                    return keepFailure(failure, p + i, jpar_errorInvalidStringSequence);
                }
            }
            p += 6;
        } else if (jpar_isSimpleEscape(escape)) {
            p += 2;
        } else {
            // The error points at the byte after the backslash, not at the backslash.
            return keepFailure(failure, p + 1, jpar_errorInvalidStringSequence);
        }
    }
}

// Scans a number whose first byte is "-" or a digit; null when an exponent
// has no sign or digit.
JPAR_INLINE const char* scanNumberTail(const char* p, bool* isReal, Horizon& horizon) {
    // Integer parts and exponents are short; fractions are often long.
    p = jpar_skipDigits(p + 1);
    if (*p == '.') {
        *isReal = true;
        p = jpar_skipDigits(p + 1, horizon);
    }
    // Setting bit 0x20 turns E into e, and no other byte becomes e that way, so one comparison
    // covers both letters.
    if ((*p | 0x20) == 'e') {
        char c = p[1];
        if (c != '+' && c != '-' && !jpar_isDigit(c)) return nullptr;
        *isReal = true;
        // Skips the letter together with the sign or digit just checked. "1e+5e" ends at offset 4,
        // before the second e.
        p = jpar_skipDigits(p + 2);
    }
    return p;
}

const char* scanTrue(const char* p) {
    // The && chain stops at the first mismatch, so a text that ends early is not read past its
    // terminator.
    return p[0] == 't' && p[1] == 'r' && p[2] == 'u' && p[3] == 'e' ? p + 4 : nullptr;
}

const char* scanFalse(const char* p) {
    return p[0] == 'f' && p[1] == 'a' && p[2] == 'l' && p[3] == 's' && p[4] == 'e' ? p + 5
                                                                                   : nullptr;
}

const char* scanNullLiteral(const char* p) {
    return p[0] == 'n' && p[1] == 'u' && p[2] == 'l' && p[3] == 'l' ? p + 4 : nullptr;
}

// The code of an object or an array that the text ends in.
jpar_Error unclosed(bool inObject) {
    return inObject ? jpar_errorCurlyBracketExpected : jpar_errorSquareBracketExpected;
}

// Scans the object or array whose opening bracket is at p, with everything
// nested in it, without recursion: one bit per open level tells objects
// from arrays.
const char* scanContainer(const char* p, Failure* failure) {
    // Bit depth - 1 belongs to the innermost open container. inObject and closer are copies of
    // what it says and must be refreshed whenever a level opens or closes.
    uint32_t objectBits[jpar_maxDepth / 32] = {};
    uint32_t depth = 0;
    bool inObject = false;
    Horizon horizon(p);
    char closer;

open:
    // Tested before the level's bit is written, which keeps the index inside objectBits. inObject
    // still describes the enclosing container here, so too deep a nesting is reported at the
    // refused bracket with the code for that container's missing closer.
    if (depth == jpar_maxDepth) return keepFailure(failure, p, unclosed(inObject));
    inObject = *p == '{';
    closer = inObject ? '}' : ']';
    if (inObject) {
        objectBits[depth / 32] |= uint32_t(1) << (depth % 32);
    } else {
        // An earlier sibling may have left this bit set. In "[{},[]]" the object sets bit 1 and
        // the array after it must clear it, or the level would be closed as an object.
        objectBits[depth / 32] &= ~(uint32_t(1) << (depth % 32));
    }
    ++depth;
    p = jpar_skipWhitespace(p + 1, horizon);
    // Only an empty container closes here. After a comma the separator step checks for the closer
    // itself, to report a trailing comma.
    if (*p == closer) {
        ++p;
        goto close;
    }
    if (*p == '\0') return keepFailure(failure, p, unclosed(inObject));
    // An array has no names, so its items start at the value step; an object falls through to the
    // name step first.
    if (!inObject) goto value;

name:
    if (*p != '"') return keepFailure(failure, p, jpar_errorDoubleQuoteExpected);
    p = scanStringBody(p + 1, failure, horizon);
    if (p == nullptr) return nullptr;
    p = jpar_skipWhitespace(p + 1, horizon);
    if (*p != ':') return keepFailure(failure, p, jpar_errorColonExpected);
    p = jpar_skipWhitespace(p + 1, horizon);

value:
    switch (*p) {
        case '{':
        case '[':
            goto open;
        case '"':
            p = scanStringBody(p + 1, failure, horizon);
            if (p == nullptr) return nullptr;
            ++p;
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            // The helper needs somewhere to put this, but nothing is reported about numbers nested
            // in a container.
            bool isReal = false;
            const char* end = scanNumberTail(p, &isReal, horizon);
            // p has not moved, so the error lies at the start of the number and not at its
            // exponent. jpar_parseValue reports a number outside a container the same way.
            if (end == nullptr) return keepFailure(failure, p, jpar_errorDoubleQuoteExpected);
            p = end;
            break;
        }
        case 't':
        case 'f':
        case 'n': {
            const char* end = *p == 't'   ? scanTrue(p)
                              : *p == 'f' ? scanFalse(p)
                                          : scanNullLiteral(p);
            if (end == nullptr) return keepFailure(failure, p, jpar_errorDoubleQuoteExpected);
            p = end;
            break;
        }
        default:
            return keepFailure(failure, p, jpar_errorDoubleQuoteExpected);
    }

separator:
    p = jpar_skipWhitespace(p, horizon);
    if (*p == ',') {
        p = jpar_skipWhitespace(p + 1, horizon);
        if (*p == closer) return keepFailure(failure, p, jpar_errorTrailingComma);
        // closer and inObject must agree here, as one decides what ends the container and the
        // other what may follow a comma.
        if (inObject) goto name;
        goto value;
    }
    if (*p == closer) {
        ++p;
        goto close;
    }
    if (*p == '\0') return keepFailure(failure, p, unclosed(inObject));
    return keepFailure(failure, p, jpar_errorCommaExpected);

close:
    --depth;
    if (depth == 0) return p;
    // depth has already been lowered, so depth - 1 is the parent's bit. If 33 levels remain open,
    // that is bit 32: word 1, bit 0.
    inObject = (objectBits[(depth - 1) / 32] >> ((depth - 1) % 32)) & 1;
    closer = inObject ? '}' : ']';
    // The container just closed was a value of its parent, so a comma or the parent's closer must
    // come next.
    goto separator;
}

// Expects p at an opening bracket. The length is not set for containers; a caller gets their
// extent from the returned end.
const char* scanContainerInto(const char* p, jpar_ValueInfo* info, jpar_Kind kind) {
    if (info != nullptr) {
        info->kind = kind;
        info->start = p;
    }
    Failure failure;
    const char* end = scanContainer(p, &failure);
    if (end == nullptr) markFailed(info, failure);
    return end;
}

// The separator after a member's value or an array element.
const char* scanSeparator(const char* p, jpar_ValueInfo* info, char closer, jpar_Error unclosed) {
    p = jpar_skipWhitespace(p);
    if (*p == ',') {
        p = jpar_skipWhitespace(p + 1);
        if (*p == closer) return markFailedAt(info, p, jpar_errorTrailingComma);
        return p;
    }
    if (*p == closer) return p;
    if (*p == '\0') return markFailedAt(info, p, unclosed);
    return markFailedAt(info, p, jpar_errorCommaExpected);
}

}  // namespace

const char* jpar_parseValue(const char* p, jpar_ValueInfo* info) {
    const char* end;
    switch (*p) {
        case '"':
            // Strings and containers return directly because they have recorded their own error,
            // often deep in the text; the marking below would replace it with the start of the
            // value.
            return jpar_parseString(p, info);
        case '{':
            return scanContainerInto(p, info, jpar_kindObject);
        case '[':
            return scanContainerInto(p, info, jpar_kindArray);
        case 't':
        case 'f':
            end = jpar_parseBoolean(p, info);
            break;
        case 'n':
            end = jpar_parseNull(p, info);
            break;
        default:
            end = jpar_isDigit(*p) || *p == '-' ? jpar_parseNumber(p, info) : nullptr;
            break;
    }
    // The scalar functions fail without an error position, so one is supplied here. Any other
    // first byte, the terminator included, ends up here too.
    if (end == nullptr) markFailedAt(info, p, jpar_errorDoubleQuoteExpected);
    return end;
}

const char* jpar_parseString(const char* p, jpar_ValueInfo* info) {
    if (info != nullptr) info->kind = jpar_kindString;
    if (*p != '"') return markFailedAt(info, p, jpar_errorDoubleQuoteExpected);
    Failure failure;
    Horizon horizon(p);
    const char* close = scanStringBody(p + 1, &failure, horizon);
    if (close == nullptr) {
        markFailed(info, failure);
        return nullptr;
    }
    if (info != nullptr) {
        info->start = p + 1;
        // Measures the raw text between the quotes, with escapes counted as written.
        info->length = static_cast<uint32_t>(close - (p + 1));
    }
    return close + 1;
}

const char* jpar_parseNumber(const char* p, jpar_ValueInfo* info) {
    if (info != nullptr) {
        info->kind = jpar_kindNumber;
        info->start = p;
        info->isReal = 0;
    }
    // Returns null with kind, start and isReal already set and no failure marked, so a direct
    // caller has to go by the result and not by the kind.
    if (*p != '-' && !jpar_isDigit(*p)) return nullptr;
    bool isReal = false;
    Horizon horizon(p);
    const char* end = scanNumberTail(p, &isReal, horizon);
    if (end != nullptr && info != nullptr) {
        info->length = static_cast<uint32_t>(end - p);
        info->isReal = isReal ? 1 : 0;
    }
    return end;
}

const char* jpar_parseObject(const char* p, jpar_ValueInfo* info) {
    // The container scan takes any byte other than "{" for the start of an array, so the bracket
    // has to be checked before it is called.
    if (*p != '{') return markFailedAt(info, p, jpar_errorCurlyBracketExpected);
    return scanContainerInto(p, info, jpar_kindObject);
}

const char* jpar_parseArray(const char* p, jpar_ValueInfo* info) {
    if (*p != '[') return markFailedAt(info, p, jpar_errorSquareBracketExpected);
    return scanContainerInto(p, info, jpar_kindArray);
}

const char* jpar_parseBoolean(const char* p, jpar_ValueInfo* info) {
    if (info != nullptr) info->kind = jpar_kindBoolean;
    if (const char* end = scanTrue(p)) {
        if (info != nullptr) info->boolValue = 1;
        return end;
    }
    if (const char* end = scanFalse(p)) {
        if (info != nullptr) info->boolValue = 0;
        return end;
    }
    // The record keeps the boolean kind and boolValue is not written; only jpar_parseValue turns
    // this null into a failure.
    return nullptr;
}

const char* jpar_parseNull(const char* p, jpar_ValueInfo* info) {
    if (info != nullptr) info->kind = jpar_kindNull;
    return scanNullLiteral(p);
}

// Returns the position of the member's value, ready for jpar_parseMemberValue. info describes the
// name until the same record is passed on.
const char* jpar_parseMemberName(const char* p, jpar_ValueInfo* info) {
    const char* end = jpar_parseString(p, info);
    if (end == nullptr) return nullptr;
    end = jpar_skipWhitespace(end);
    if (*end != ':') return markFailedAt(info, end, jpar_errorColonExpected);
    return jpar_skipWhitespace(end + 1);
}

const char* jpar_parseMemberValue(const char* p, jpar_ValueInfo* info) {
    const char* end = jpar_parseValue(p, info);
    if (end == nullptr) return nullptr;
    return scanSeparator(end, info, '}', jpar_errorCurlyBracketExpected);
}

const char* jpar_parseElement(const char* p, jpar_ValueInfo* info) {
    // The end of the array is not an error, so info stays unwritten. A caller that reuses a record
    // should check for the bracket before reading it.
    if (*p == ']') return nullptr;
    const char* end = jpar_parseValue(p, info);
    if (end == nullptr) return nullptr;
    return scanSeparator(end, info, ']', jpar_errorSquareBracketExpected);
}

bool jpar_validate(const char* text, jpar_ErrorInfo* error) {
    jpar_ValueInfo info;
    const char* p = jpar_parseValue(jpar_skipWhitespace(text), &info);
    if (p == nullptr) {
        if (error != nullptr) {
            // info is sure to hold an error here, since jpar_parseValue marks one on each path
            // that returns null.
            error->errorPos = info.errorPos;
            error->errorCode = info.errorCode;
        }
        return false;
    }
    p = jpar_skipWhitespace(p);
    // Only whitespace may follow the value: "1 2" fails at offset 2 with the trailing character
    // code.
    if (*p == '\0') return true;
    if (error != nullptr) {
        error->errorPos = p;
        error->errorCode = jpar_errorTrailingChar;
    }
    return false;
}

const char* jpar_errorName(int32_t code) {
    // The order must follow the numeric error codes, because a name is found at code - 1.
    static const char* const kNames[] = {
        "jpar_errorValueExpected",         "jpar_errorDoubleQuoteExpected",
        "jpar_errorCurlyBracketExpected",  "jpar_errorSquareBracketExpected",
        "jpar_errorColonExpected",         "jpar_errorCommaExpected",
        "jpar_errorInvalidStringSequence", "jpar_errorTrailingComma",
        "jpar_errorTrailingChar",
    };
    // The range is checked before the subtraction, so even the smallest int32_t cannot overflow.
    if (code < 1 || code > 9) return "unknown";
    return kNames[code - 1];
}
