// Byte classes and the small skipping loops that the JSON scanner and its
// queries share. Every loop stops at the zero byte that ends a text.
//
// The scanner also reads sixteen bytes at a time, but only bytes that are
// known to lie before the terminating zero: a Horizon records how far the
// text has been measured (with strnlen, a chunk at a time), and a block is
// loaded only when all of its bytes lie before that point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// JPAR_WORD_BLOCKS selects the 64-bit word form of the block operations even
// where SSE2 is available, so that tests and the fuzz target exercise it.
#if defined(__SSE2__) && !defined(JPAR_WORD_BLOCKS)
#define JPAR_SSE2_BLOCKS 1
#include <emmintrin.h>
#endif

namespace json {

enum ByteClass : unsigned char {
    kWhitespaceByte = 1,
    kDigitByte = 2,
    kHexDigitByte = 4,
    // Bytes that end the plain run of a string body: the zero byte, other
    // control bytes, the double quote and the backslash.
    kStringStopByte = 8,
    // Bytes that end an escape by themselves after a backslash.
    kSimpleEscapeByte = 16,
};

constexpr unsigned char classOf(unsigned c) {
    unsigned char bits = 0;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') bits |= kWhitespaceByte;
    if (c >= '0' && c <= '9') bits |= kDigitByte | kHexDigitByte;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kHexDigitByte;
    if (c < 0x20 || c == '"' || c == '\\') bits |= kStringStopByte;
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
        c == 't') {
        bits |= kSimpleEscapeByte;
    }
    return bits;
}

struct ByteTable {
    unsigned char classes[256];
    constexpr ByteTable() : classes() {
        for (unsigned c = 0; c < 256; ++c) classes[c] = classOf(c);
    }
};

inline constexpr ByteTable kByteTable{};

inline bool hasClass(char c, unsigned char bits) {
    return (kByteTable.classes[static_cast<unsigned char>(c)] & bits) != 0;
}

}  // namespace json

inline bool jpar_isWhitespace(char c) { return json::hasClass(c, json::kWhitespaceByte); }
inline bool jpar_isDigit(char c) { return json::hasClass(c, json::kDigitByte); }
inline bool jpar_isHexDigit(char c) { return json::hasClass(c, json::kHexDigitByte); }
inline bool jpar_isSimpleEscape(char c) { return json::hasClass(c, json::kSimpleEscapeByte); }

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
    while (!json::hasClass(*p, json::kStringStopByte)) ++p;
    return p;
}

namespace json {

#define JPAR_INLINE inline __attribute__((always_inline))

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kBlocksAvailable = true;
#else
constexpr bool kBlocksAvailable = false;
#endif

// The bytes examined at once: one SSE2 register, or two 64-bit words where
// SSE2 is not available (the 32-bit Windows build).
constexpr ptrdiff_t kBlockSize = 16;

// How many bytes of the text are measured at once.
constexpr size_t kHorizonChunk = 4096;

// Returns the end of the measured part that starts at p.
__attribute__((noinline)) inline const char* measureFrom(const char* p) {
    return p + strnlen(p, kHorizonChunk);
}

// The part of a text known to hold no zero byte: [p, limit) for the
// positions p that have been measured.
class Horizon {
public:
    explicit Horizon(const char* start) : limit_(start) {}

    // True when the block of bytes from p lies before the terminating zero.
    JPAR_INLINE bool holdsBlock(const char* p) {
        if (limit_ - p >= kBlockSize) return true;
        if (!kBlocksAvailable) return false;
        limit_ = measureFrom(p);
        return limit_ - p >= kBlockSize;
    }

private:
    const char* limit_;
};

#if defined(JPAR_SSE2_BLOCKS)

// Each function returns the index of the first byte of the block from p
// that is of its kind, or blockSize when there is none.

JPAR_INLINE unsigned firstOf(int mask) {
    return static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(mask) | 0x10000u));
}

JPAR_INLINE __m128i loadBlock(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Control bytes, the double quote and the backslash.
JPAR_INLINE unsigned firstStringStop(const char* p) {
    __m128i block = loadBlock(p);
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    return firstOf(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}

JPAR_INLINE unsigned firstNonDigit(const char* p) {
    // Digits become the eleven smallest signed bytes.
    __m128i shifted = _mm_add_epi8(loadBlock(p), _mm_set1_epi8(static_cast<char>(0x80 - '0')));
    __m128i digits = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + 10)));
    return firstOf(~_mm_movemask_epi8(digits));
}

JPAR_INLINE unsigned firstNonSpace(const char* p) {
    __m128i spaces = _mm_cmpeq_epi8(loadBlock(p), _mm_set1_epi8(' '));
    return firstOf(~_mm_movemask_epi8(spaces));
}

#else

constexpr uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ull * byte; }

JPAR_INLINE uint64_t loadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of every byte of word that is not zero. Exact per byte.
JPAR_INLINE uint64_t nonZeroBytes(uint64_t word) {
    const uint64_t low7 = everyByte(0x7F);
    return (((word & low7) + low7) | word) & everyByte(0x80);
}

// The high bit of the first zero byte of word and possibly of later bytes:
// the lowest set bit is exact, the bits above it are not.
JPAR_INLINE uint64_t firstZeroByte(uint64_t word) {
    return (word - everyByte(0x01)) & ~word & everyByte(0x80);
}

// Marks the bytes that end a plain run of string bytes; the lowest mark is
// exact.
JPAR_INLINE uint64_t stringStops(uint64_t word) {
    uint64_t control = (word - everyByte(0x20)) & ~word & everyByte(0x80);
    return control | firstZeroByte(word ^ everyByte('"')) | firstZeroByte(word ^ everyByte('\\'));
}

// Marks the bytes that are no decimal digit; the lowest mark is exact (an
// addition may carry only out of a byte that is no digit, into later ones).
JPAR_INLINE uint64_t nonDigits(uint64_t word) {
    const uint64_t high = everyByte(0xF0);
    uint64_t t =
        ((word & high) ^ everyByte(0x30)) | (((word + everyByte(0x06)) & high) ^ everyByte(0x30));
    return nonZeroBytes(t);
}

JPAR_INLINE uint64_t nonSpaces(uint64_t word) { return nonZeroBytes(word ^ everyByte(' ')); }

// The index of the first marked byte of two words of marks, or blockSize,
// without a branch.
JPAR_INLINE unsigned firstMarked(uint64_t first, uint64_t second) {
    const uint64_t lastByte = uint64_t(1) << 63;
    unsigned inFirst = static_cast<unsigned>(__builtin_ctzll(first | lastByte)) / 8;
    unsigned inSecond = 8 + static_cast<unsigned>(__builtin_ctzll(second | lastByte)) / 8;
    unsigned found = first != 0 ? inFirst : inSecond;
    return (first | second) != 0 ? found : unsigned(kBlockSize);
}

JPAR_INLINE unsigned firstStringStop(const char* p) {
    return firstMarked(stringStops(loadWord(p)), stringStops(loadWord(p + 8)));
}

JPAR_INLINE unsigned firstNonDigit(const char* p) {
    return firstMarked(nonDigits(loadWord(p)), nonDigits(loadWord(p + 8)));
}

JPAR_INLINE unsigned firstNonSpace(const char* p) {
    return firstMarked(nonSpaces(loadWord(p)), nonSpaces(loadWord(p + 8)));
}

#endif

}  // namespace json

namespace json {

// Skips the bytes before the first that firstStop finds, a block at a time
// where the horizon allows and with skipBytes near the end of the text.
template <unsigned (*firstStop)(const char*), const char* (*skipBytes)(const char*)>
JPAR_INLINE const char* skipByBlocks(const char* p, Horizon& horizon) {
    while (horizon.holdsBlock(p)) {
        unsigned stop = firstStop(p);
        if (stop < kBlockSize) return p + stop;
        p += kBlockSize;
    }
    return skipBytes(p);
}

}  // namespace json

// As jpar_skipPlainStringBytes, a block at a time where the horizon allows.
JPAR_INLINE const char* jpar_skipPlainStringBytes(const char* p, json::Horizon& horizon) {
    return json::skipByBlocks<json::firstStringStop, jpar_skipPlainStringBytes>(p, horizon);
}

// As jpar_skipDigits, a block at a time where the horizon allows.
JPAR_INLINE const char* jpar_skipDigits(const char* p, json::Horizon& horizon) {
    return json::skipByBlocks<json::firstNonDigit, jpar_skipDigits>(p, horizon);
}

// As jpar_skipWhitespace, with runs of spaces a block at a time where the
// horizon allows.
JPAR_INLINE const char* jpar_skipWhitespace(const char* p, json::Horizon& horizon) {
    for (;;) {
        char c = *p;
        if (c == ' ' && p[1] == ' ' && horizon.holdsBlock(p)) {
            unsigned other = json::firstNonSpace(p);
            p += other;
            if (other == json::kBlockSize) continue;
            c = *p;
        }
        if (!jpar_isWhitespace(c)) return p;
        ++p;
    }
}
