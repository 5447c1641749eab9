// Byte classes and the small skipping loops that the JSON scanner and its
// queries share. Every loop stops at the zero byte that ends a text.
#pragma once

#include <cstdint>

namespace jpar_detail {

enum ByteClass : unsigned char {
    whitespaceByte = 1,
    digitByte = 2,
    hexDigitByte = 4,
    // Bytes that end the plain run of a string body: the zero byte, other
    // control bytes, the double quote and the backslash.
    stringStopByte = 8,
    // Bytes that end an escape by themselves after a backslash.
    simpleEscapeByte = 16,
};

constexpr unsigned char classOf(unsigned c) {
    unsigned char bits = 0;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') bits |= whitespaceByte;
    if (c >= '0' && c <= '9') bits |= digitByte | hexDigitByte;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= hexDigitByte;
    if (c < 0x20 || c == '"' || c == '\\') bits |= stringStopByte;
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
        c == 't') {
        bits |= simpleEscapeByte;
    }
    return bits;
}

struct ByteTable {
    unsigned char classes[256];
    constexpr ByteTable() : classes() {
        for (unsigned c = 0; c < 256; ++c) classes[c] = classOf(c);
    }
};

inline constexpr ByteTable byteTable{};

inline bool hasClass(char c, unsigned char bits) {
    return (byteTable.classes[static_cast<unsigned char>(c)] & bits) != 0;
}

}  // namespace jpar_detail

inline bool jpar_isWhitespace(char c) {
    return jpar_detail::hasClass(c, jpar_detail::whitespaceByte);
}
inline bool jpar_isDigit(char c) { return jpar_detail::hasClass(c, jpar_detail::digitByte); }
inline bool jpar_isHexDigit(char c) { return jpar_detail::hasClass(c, jpar_detail::hexDigitByte); }
inline bool jpar_isSimpleEscape(char c) {
    return jpar_detail::hasClass(c, jpar_detail::simpleEscapeByte);
}

inline const char* jpar_skipWhitespace(const char* p) {
    while (jpar_isWhitespace(*p)) ++p;
    return p;
}

inline const char* jpar_skipDigits(const char* p) {
    while (jpar_isDigit(*p)) ++p;
    return p;
}

// Returns the first byte from p on that ends a plain run of string bytes.
inline const char* jpar_skipPlainStringBytes(const char* p) {
    while (!jpar_detail::hasClass(*p, jpar_detail::stringStopByte)) ++p;
    return p;
}
