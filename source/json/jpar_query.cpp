#include "json/jpar.h"
#include "json/jpar_bytes.h"
#include "utf/utf.h"

namespace {

// This gives callers a readable empty text instead of null when a value is no string.
const char kEmptyText[] = "";

// Reads four hexadecimal digits into unit; false when a byte is no digit.
bool takeUnit(jpar_DecodeCursor* cursor, uint32_t* unit) {
    // The check comes before any read, so an escape cut off by the raw count fails without
    // touching bytes beyond it. The cursor moves only after all four digits have proved good.
    if (cursor->remaining < 4) return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = cursor->next[i];
        if (!jpar_isHexDigit(c)) return false;
        // Setting bit 0x20 folds upper case into lower case, so 'A' and 'a' both give 10. The
        // digits 00e9 build up as 0, 0, 14, 14 * 16 + 9 = 233.
        uint32_t digit = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        value = value * 16 + digit;
    }
    cursor->next += 4;
    cursor->remaining -= 4;
    *unit = value;
    return true;
}

bool takeByte(jpar_DecodeCursor* cursor, char expected) {
    if (cursor->remaining == 0 || *cursor->next != expected) return false;
    ++cursor->next;
    --cursor->remaining;
    return true;
}

// Decodes the escape whose first hexadecimal digit is next and leaves its
// UTF-8 bytes pending.
bool takeUnicodeEscape(jpar_DecodeCursor* cursor) {
    uint32_t unit;
    if (!takeUnit(cursor, &unit)) return false;
    uint32_t codePoint = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        uint32_t second;
        if (!takeByte(cursor, '\\') || !takeByte(cursor, 'u') || !takeUnit(cursor, &second)) {
            return false;
        }
        codePoint = 0x10000 + (unit - 0xD800) * 0x400 + ((second - 0xDC00) & 0xFFFF);
    }
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint >= 0x200000) return false;

    cursor->pendingCount = utf::encodeUtf8(codePoint, cursor->pending);
    cursor->pendingIndex = 0;
    return true;
}

}  // namespace

void jpar_startDecode(jpar_DecodeCursor* cursor, const char* raw, uint32_t rawCount) {
    cursor->next = raw;
    cursor->remaining = rawCount;
    cursor->pendingIndex = 0;
    cursor->pendingCount = 0;
}

jpar_DecodeStep jpar_decodeNext(jpar_DecodeCursor* cursor, unsigned char* byte) {
    if (cursor->pendingIndex < cursor->pendingCount) {
        *byte = cursor->pending[cursor->pendingIndex++];
        return jpar_decodedByte;
    }
    if (cursor->remaining == 0) return jpar_decodeEnd;
    unsigned char c = static_cast<unsigned char>(*cursor->next++);
    --cursor->remaining;
    if (c != '\\') {
        *byte = c;
        return jpar_decodedByte;
    }
    if (cursor->remaining == 0) return jpar_decodeFailure;
    c = static_cast<unsigned char>(*cursor->next++);
    --cursor->remaining;
    switch (c) {
        case '"':
        case '\\':
        case '/':
            *byte = c;
            return jpar_decodedByte;
        case 'b':
            *byte = 0x08;
            return jpar_decodedByte;
        case 'f':
            *byte = 0x0C;
            return jpar_decodedByte;
        case 'n':
            *byte = 0x0A;
            return jpar_decodedByte;
        case 'r':
            *byte = 0x0D;
            return jpar_decodedByte;
        case 't':
            *byte = 0x09;
            return jpar_decodedByte;
        case 'u':
            if (!takeUnicodeEscape(cursor)) return jpar_decodeFailure;
            *byte = cursor->pending[cursor->pendingIndex++];
            return jpar_decodedByte;
        default:
            return jpar_decodeFailure;
    }
}

bool jpar_keyEquals(const char* key, const char* raw, uint32_t rawCount) {
    jpar_DecodeCursor cursor;
    jpar_startDecode(&cursor, raw, rawCount);
    for (const char* k = key;; ++k) {
        unsigned char byte;
        if (jpar_decodeNext(&cursor, &byte) != jpar_decodedByte) byte = 0;
        if (byte != static_cast<unsigned char>(*k)) return false;
        if (byte == 0) return true;
    }
}

char* jpar_decodeString(const char* raw, uint32_t rawCount, char* buffer) {
    jpar_DecodeCursor cursor;
    jpar_startDecode(&cursor, raw, rawCount);
    char* out = buffer;
    for (;;) {
        unsigned char byte;
        jpar_DecodeStep step = jpar_decodeNext(&cursor, &byte);
        if (step == jpar_decodeEnd) {
            *out = '\0';
            return out;
        }
        // A decoded null is refused because it would silently shorten the C string.
        if (step == jpar_decodeFailure || byte == 0) {
            *out = '\0';
            return nullptr;
        }
        *out++ = static_cast<char>(byte);
    }
}

const char* jpar_findMember(const char* text, const char* key) {
    const char* p = jpar_skipWhitespace(text);
    if (*p != '{') return nullptr;
    p = jpar_skipWhitespace(p + 1);
    for (;;) {
        jpar_ValueInfo name;
        const char* value = jpar_parseMemberName(p, &name);
        if (value == nullptr) return nullptr;
        // The first matching name wins over later duplicates, and its value is returned before
        // being scanned, so it may still be malformed.
        if (jpar_keyEquals(key, name.start, name.length)) return value;
        // Scanning the value as a whole is what keeps the names inside nested objects from
        // matching.
        p = jpar_parseValue(value, nullptr);
        if (p == nullptr) return nullptr;
        p = jpar_skipWhitespace(p);
        if (*p != ',') return nullptr;
        p = jpar_skipWhitespace(p + 1);
        if (*p == '}') return nullptr;
    }
}

const char* jpar_getString(const char* value, uint32_t* rawCount) {
    *rawCount = 0;
    if (value == nullptr) return kEmptyText;
    jpar_ValueInfo info;
    if (jpar_parseValue(jpar_skipWhitespace(value), &info) == nullptr ||
        info.kind != jpar_kindString) {
        return kEmptyText;
    }
    *rawCount = info.length;
    return info.start;
}

const char* jpar_findClosingBracket(const char* text) {
    // Scanning the whole object or array gives the same answer as walking
    // its members one by one, with the same depth limit as jpar_validate.
    const char* end = *text == '{'   ? jpar_parseObject(text, nullptr)
                      : *text == '[' ? jpar_parseArray(text, nullptr)
                                     : nullptr;
    // The scan ends one byte past the bracket: for [1] it returns offset 3, and the bracket is at
    // 2.
    return end == nullptr ? nullptr : end - 1;
}
