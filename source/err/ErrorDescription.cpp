#include "err/ErrorDescription.h"

#include "err/Status.h"
#include "json/jpar.h"
#include "utf/utf.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The two-character escape of byte, or 0 when it has none.
char shortEscape(unsigned char byte) {
    switch (byte) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return 0;
    }
}

bool needsUnicodeEscape(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The replacement character U+FFFD in UTF-8.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr unsigned kReplacementLength = sizeof kReplacement - 1;

uint64_t escapedLength(const char* text) {
    uint64_t length = 0;
    const auto* const end = reinterpret_cast<const unsigned char*>(text + std::strlen(text));
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        if (*p >= 0x80) {
            const utf::Utf8Sequence sequence = utf::measureUtf8(p, end);
            length += sequence.wellFormed ? sequence.length : kReplacementLength;
            p += sequence.length;
            continue;
        }
        if (shortEscape(*p) != 0) {
            length += 2;
        } else if (needsUnicodeEscape(*p)) {
            length += 6;
        } else {
            length += 1;
        }
        ++p;
    }
    return length;
}

char* writeEscaped(char* out, const char* text) {
    const auto* const end = reinterpret_cast<const unsigned char*>(text + std::strlen(text));
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        if (*p >= 0x80) {
            const utf::Utf8Sequence sequence = utf::measureUtf8(p, end);
            if (sequence.wellFormed) {
                std::memcpy(out, p, sequence.length);
                out += sequence.length;
            } else {
                std::memcpy(out, kReplacement, kReplacementLength);
                out += kReplacementLength;
            }
            p += sequence.length;
            continue;
        }
        if (const char escape = shortEscape(*p)) {
            *out++ = '\\';
            *out++ = escape;
        } else if (needsUnicodeEscape(*p)) {
            *out++ = '\\';
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHexDigits[*p >> 4];
            *out++ = kHexDigits[*p & 0xF];
        } else {
            *out++ = static_cast<char>(*p);
        }
        ++p;
    }
    return out;
}

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The closing brace of the top-level object of text, or null when text is
// not a well-formed object.
char* closingBraceOf(char* text) {
    if (text == nullptr || text[0] != '{') return nullptr;
    return const_cast<char*>(jpar_findClosingBracket(text));
}

// Makes room for a member of size bytes in front of the closing brace at
// position, with a comma first when the object already has members. Returns
// where the member is to be written, or null, changing nothing, when the
// free room behind the text (the zero bytes up to the end marker) is short.
char* reserveMember(char* position, uint64_t size) {
    const char* before = position - 1;
    while (isWhitespace(*before)) --before;
    const bool empty = *before == '{';
    const uint64_t needed = size + (empty ? 0 : 1);

    const size_t tail = std::strlen(position);
    uint64_t freeRoom = 0;
    for (const char* p = position + tail + 1; *p == 0; ++p) ++freeRoom;
    if (freeRoom < needed) return nullptr;

    std::memmove(position + needed, position, tail + 1);
    if (empty) return position;
    *position = ',';
    return position + 1;
}

// Appends "key": and a value of valueSize bytes that writeValue writes, and
// returns the writer after it; grows the buffer until the member fits or
// growth fails.
template <typename WriteValue>
DescriptionWriter appendMember(DescriptionWriter writer, const char* key, uint64_t valueSize,
                               WriteValue writeValue) {
    const uint64_t size = escapedLength(key) + 3 + valueSize;
    while (writer.position != nullptr) {
        if (char* out = reserveMember(writer.position, size)) {
            *out++ = '"';
            out = writeEscaped(out, key);
            *out++ = '"';
            *out++ = ':';
            writer.position = writeValue(out);
            return writer;
        }
        writer.position =
            writer.grow != nullptr ? writer.grow(writer.position, writer.growContext) : nullptr;
    }
    return writer;
}

DescriptionWriter appendNumber(DescriptionWriter writer, const char* key, const char* digits) {
    const size_t count = std::strlen(digits);
    return appendMember(writer, key, count, [&](char* out) {
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the closing brace follows
        std::memcpy(out, digits, count);
        return out + count;
    });
}

// Asks the status's callback for size bytes. A callback that answers true
// but leaves no buffer, less than the size asked or no end marker in the
// last byte counts as refusing: the writer finds its free room by the zero
// fill that the marker ends, and would otherwise read and write past the
// buffer.
bool grantsGrowth(Status* status, uint32_t size) {
    return err::callReallocJson(status, size) && status->json != nullptr &&
           status->capacity >= size && status->json[status->capacity - 1] == 'J';
}

}  // namespace

DescriptionWriter openWriter(Status* status) {
    DescriptionWriter writer{nullptr, growDescription, status};
    if (status->capacity < 4 && !grantsGrowth(status, 4)) return writer;
    writer.position = closingBraceOf(status->json);
    return writer;
}

char* growDescription(char* position, void* context) {
    auto* status = static_cast<Status*>(context);
    const size_t offset = static_cast<size_t>(position - status->json);
    const uint32_t capacity = status->capacity;
    // Below 3 bytes the request would not exceed the capacity, and growth
    // could not make progress.
    if (capacity < 3 || capacity > 0x40000000u) return nullptr;
    const uint32_t requested = 2 * capacity - 2;
    // A callback that answers true without the room asked for is treated as
    // refusing: the caller would otherwise ask again forever.
    if (!grantsGrowth(status, requested)) return nullptr;
    if (closingBraceOf(status->json) == nullptr) return nullptr;
    return status->json + offset;
}

DescriptionWriter addString(DescriptionWriter writer, const char* key, const char* text) {
    return appendMember(writer, key, escapedLength(text) + 2, [text](char* out) {
        *out++ = '"';
        out = writeEscaped(out, text);
        *out++ = '"';
        return out;
    });
}

DescriptionWriter addInt(DescriptionWriter writer, const char* key, int32_t value) {
    char digits[64];
    // At most 11 characters: the formatting cannot fail or be cut short.
    (void)std::snprintf(digits, sizeof digits, "%i", static_cast<int>(value));
    return appendNumber(writer, key, digits);
}

DescriptionWriter addUnsigned(DescriptionWriter writer, const char* key, uint32_t value) {
    char digits[64];
    // At most 10 characters: the formatting cannot fail or be cut short.
    (void)std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
    return appendNumber(writer, key, digits);
}

DescriptionWriter openObject(DescriptionWriter writer, const char* key) {
    writer = appendMember(writer, key, 2, [](char* out) {
        *out++ = '{';
        *out++ = '}';
        return out;
    });
    if (writer.position != nullptr) --writer.position;
    return writer;
}

DescriptionWriter closeObject(DescriptionWriter writer) {
    if (writer.position == nullptr) return writer;
    // A nested object is always the last member of its enclosing object, so
    // that object's brace follows; anything else means there was no nested
    // object to leave, and writing on would break the text.
    writer.position = writer.position[1] == '}' ? writer.position + 1 : nullptr;
    return writer;
}

DescriptionWriter addLocation(DescriptionWriter writer, const SourceLocation& location) {
    writer = addString(writer, "file", location.file);
    writer = addInt(writer, "line", location.line);
    return addString(writer, "component", location.component);
}

DescriptionWriter err::beginFailure(Status* status, const overr::ErrorCode& code,
                                    const SourceLocation& location) {
    if (!recordFailure(status, code.code))
        return DescriptionWriter{nullptr, growDescription, status};
    DescriptionWriter writer = openWriter(status);
    writer = addString(writer, "error_constant", code.constant);
    return addLocation(writer, location);
}
