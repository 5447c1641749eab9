// The lenient UTF-8 and UTF-16 rules of the system, independent of where the
// output goes. They never reject input: every byte or unit sequence maps to
// some output by fixed rules, and nothing is read past the end of a range.
#pragma once

#include <cstdint>

// Decodes one code point starting at cursor and advances cursor past the
// bytes used. The first byte decides the length (1 to 4); of the following
// bytes only the low six bits count. A byte that cannot begin a sequence
// (0x80-0xBF, 0xF8-0xFF) stands for itself, as U+0080-U+00FF. A sequence
// whose value is an overlong form (one that a shorter sequence could
// write) or above U+10FFFF comes back as U+FFFD, having used its whole
// length, so that no byte sequence but the shortest one decodes to a given
// character ("\xC0\xAE" is not "."). A surrogate (ED A0 80 to ED BF BF)
// comes back as itself: it is how forEachUtf8Byte writes a unit without a
// partner, and that unit must convert back unchanged. A lead byte whose
// sequence would run past end stands for itself and uses one byte. cursor
// must be before end.
inline uint32_t decodeUtf8(const char*& cursor, const char* end) {
    const auto byte = [](const char* p) { return static_cast<uint32_t>(static_cast<uint8_t>(*p)); };
    const uint32_t b0 = byte(cursor);
    int length = 1;
    uint32_t cp = b0;
    if (b0 >= 0xC0 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF7) {
        length = 4;
        cp = b0 & 0x07;
    }
    if (length == 1 || end - cursor < length) {
        ++cursor;
        return b0;
    }
    for (int i = 1; i < length; ++i) cp = (cp << 6) + (byte(cursor + i) & 0x3F);
    cursor += length;
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[length] || cp > 0x10FFFF) return 0xFFFD;
    return cp;
}

namespace utf {

// A UTF-8 sequence as strict readers see it: its length in bytes and whether
// it is well formed.
struct Utf8Sequence {
    uint8_t length;
    bool wellFormed;
};

// The sequence that begins at p, which must be before end. A byte below 0x80
// is a well-formed sequence of one byte. An ill-formed sequence is the
// maximal ill-formed subsequence that one U+FFFD replaces under the Unicode
// standard's recommended practice: the lead byte and the following bytes
// that could still have continued it, at least one byte. Overlong forms,
// surrogates and values above U+10FFFF are ill formed.
inline Utf8Sequence measureUtf8(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return {1, true};
    unsigned followers;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        followers = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        followers = 2;
        if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        followers = 3;
        if (lead == 0xF0) low = 0x90;   // shorter forms are overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return {1, false};
    }
    uint8_t length = 1;
    for (; followers > 0; --followers) {
        if (p + length == end || p[length] < low || p[length] > high) return {length, false};
        ++length;
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

// True when the bytes [begin, end) are UTF-8 as forEachUtf8Byte writes it:
// well formed (measureUtf8), except that a UTF-16 unit without a partner
// may stand as its own three bytes, a low surrogate (ED B0 80 to ED BF BF)
// always and a high one (ED A0 80 to ED AF BF) when highSurrogates is true.
// Converted to UTF-16 such bytes give the units they were written from.
// Without high surrogates they also come back unchanged from UTF-16, alone
// or in a longer text; a high one would take the unit after it as its
// partner, and any other bytes come back as other bytes, which name another
// file.
inline bool isUtf8AsWritten(const char* begin, const char* end, bool highSurrogates) {
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* const stop = reinterpret_cast<const unsigned char*>(end);
    const unsigned char lowestSurrogate = highSurrogates ? 0xA0 : 0xB0;
    while (p < stop) {
        const Utf8Sequence sequence = measureUtf8(p, stop);
        if (sequence.wellFormed) {
            p += sequence.length;
        } else if (stop - p >= 3 && p[0] == 0xED && p[1] >= lowestSurrogate && p[1] <= 0xBF &&
                   p[2] >= 0x80 && p[2] <= 0xBF) {
            p += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Writes the UTF-8 form of codePoint to out, which has room for four bytes,
// and returns the number of bytes written: one below U+0080, two below
// U+0800, three below U+10000, four otherwise. Surrogates and values above
// U+10FFFF are encoded like any other; codePoint must be below 0x200000.
inline uint8_t encodeUtf8(uint32_t codePoint, unsigned char* out) {
    const auto byte = [](uint32_t value) { return static_cast<unsigned char>(value); };
    if (codePoint < 0x80) {
        out[0] = byte(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = byte(0xC0 | (codePoint >> 6));
        out[1] = byte(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = byte(0xE0 | (codePoint >> 12));
        out[1] = byte(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = byte(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | (codePoint >> 18));
    out[1] = byte(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = byte(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = byte(0x80 | (codePoint & 0x3F));
    return 4;
}

// Calls appendUnit(char16_t) for each UTF-16 unit of the bytes [begin, end):
// code points up to 0xFFFF as one unit, larger ones (up to U+10FFFF, which
// is all decodeUtf8 gives) as a high and a low surrogate.
template <class AppendUnit>
void forEachUtf16Unit(const char* begin, const char* end, AppendUnit appendUnit) {
    while (begin < end) {
        const uint32_t cp = decodeUtf8(begin, end);
        if (cp <= 0xFFFF) {
            appendUnit(static_cast<char16_t>(cp));
        } else {
            appendUnit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            appendUnit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
}

// Calls appendByte(char) for each UTF-8 byte of the units [begin, end). A
// high surrogate always takes the next unit as its partner, whatever it is;
// a lone low surrogate, and a high surrogate that is the last unit of the
// range, stand for themselves. A zero unit gives a zero byte.
template <class AppendByte>
void forEachUtf8Byte(const char16_t* begin, const char16_t* end, AppendByte appendByte) {
    while (begin < end) {
        const int32_t u = *begin++;
        int32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF && begin < end) {
            const int32_t v = *begin++;
            cp = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        }
        unsigned char bytes[4];
        const uint8_t count = encodeUtf8(static_cast<uint32_t>(cp), bytes);
        for (uint8_t i = 0; i < count; ++i) appendByte(static_cast<char>(bytes[i]));
    }
}

}  // namespace utf
