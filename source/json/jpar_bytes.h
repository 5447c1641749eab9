// Byte classes and the small skipping loops that the JSON scanner and its
// queries share. Every loop stops at the zero byte that ends a text.
//
// The scanner also reads eight bytes at a time, but only bytes that are
// known to lie before the terminating zero: a Horizon records how far the
// text has been measured (with strnlen, a chunk at a time), and a word is
// loaded only when all of its bytes lie before that point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

namespace jpar_detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool wordsAvailable = true;
#else
constexpr bool wordsAvailable = false;
#endif

constexpr uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ull * byte; }

// How many bytes of the text are measured at once.
constexpr size_t horizonChunk = 4096;

// The part of a text known to hold no zero byte: [p, limit) for the
// positions p that have been measured.
#define JPAR_INLINE inline __attribute__((always_inline))

// Returns the end of the measured part that starts at p.
__attribute__((noinline)) inline const char* measureFrom(const char* p) {
    return p + strnlen(p, horizonChunk);
}

class Horizon {
public:
    explicit Horizon(const char* start) : limit_(start) {}

    // True when the count bytes from p lie before the terminating zero.
    JPAR_INLINE bool holds(const char* p, ptrdiff_t count) {
        if (limit_ - p >= count) return true;
        if (!wordsAvailable) return false;
        limit_ = measureFrom(p);
        return limit_ - p >= count;
    }

    JPAR_INLINE bool holdsWord(const char* p) { return holds(p, 8); }

private:
    const char* limit_;
};

inline uint64_t loadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of every byte of word that is not zero. Exact per byte.
inline uint64_t nonZeroBytes(uint64_t word) {
    const uint64_t low7 = everyByte(0x7F);
    return (((word & low7) + low7) | word) & everyByte(0x80);
}

// The high bit of the first zero byte of word and possibly of later bytes:
// the lowest set bit is exact, the bits above it are not.
inline uint64_t firstZeroByte(uint64_t word) {
    return (word - everyByte(0x01)) & ~word & everyByte(0x80);
}

// Index of the byte whose high bit is the lowest set bit of mask (not 0).
inline unsigned firstMarked(uint64_t mask) {
    return static_cast<unsigned>(__builtin_ctzll(mask)) / 8;
}

// Marks the bytes that end a plain run of string bytes: control bytes, the
// double quote and the backslash; the lowest mark is exact.
inline uint64_t stringStops(uint64_t word) {
    uint64_t control = (word - everyByte(0x20)) & ~word & everyByte(0x80);
    return control | firstZeroByte(word ^ everyByte('"')) | firstZeroByte(word ^ everyByte('\\'));
}

// Marks the bytes that are no decimal digit; the lowest mark is exact (an
// addition may carry only out of a byte that is no digit, into later ones).
inline uint64_t nonDigits(uint64_t word) {
    const uint64_t high = everyByte(0xF0);
    uint64_t t =
        ((word & high) ^ everyByte(0x30)) | (((word + everyByte(0x06)) & high) ^ everyByte(0x30));
    return nonZeroBytes(t);
}

}  // namespace jpar_detail

// As jpar_skipPlainStringBytes, a word at a time where the horizon allows.
JPAR_INLINE const char* jpar_skipPlainStringBytes(const char* p, jpar_detail::Horizon& horizon) {
    using namespace jpar_detail;
    while (horizon.holdsWord(p)) {
        uint64_t stops = stringStops(loadWord(p));
        if (stops != 0) return p + firstMarked(stops);
        p += 8;
    }
    return jpar_skipPlainStringBytes(p);
}

// As jpar_skipDigits, two words at a time where the horizon allows; a run
// shorter than 16 digits is measured without a branch on its length.
JPAR_INLINE const char* jpar_skipDigits(const char* p, jpar_detail::Horizon& horizon) {
    using namespace jpar_detail;
    const uint64_t lastByte = uint64_t(1) << 63;
    while (horizon.holds(p, 16)) {
        uint64_t first = nonDigits(loadWord(p));
        uint64_t second = nonDigits(loadWord(p + 8));
        if ((first | second) == 0) {
            p += 16;
            continue;
        }
        unsigned inFirst = firstMarked(first | lastByte);
        unsigned inSecond = 8 + firstMarked(second | lastByte);
        return p + (first != 0 ? inFirst : inSecond);
    }
    return jpar_skipDigits(p);
}

// As jpar_skipWhitespace, with runs of spaces a word at a time where the
// horizon allows.
JPAR_INLINE const char* jpar_skipWhitespace(const char* p, jpar_detail::Horizon& horizon) {
    using namespace jpar_detail;
    for (;;) {
        char c = *p;
        if (c == ' ' && p[1] == ' ' && horizon.holdsWord(p)) {
            uint64_t others = nonZeroBytes(loadWord(p) ^ everyByte(' '));
            if (others == 0) {
                p += 8;
                continue;
            }
            p += firstMarked(others);
            c = *p;
        }
        if (!jpar_isWhitespace(c)) return p;
        ++p;
    }
}
