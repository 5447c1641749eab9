// Feeds arbitrary bytes to the JSON reader and checks what must hold for any
// text: positions stay inside the text, queries agree with validation, a
// decoded string fits in raw count + 1 bytes and equals its raw form as a
// key, and short texts give the same answers as the literal six-way
// dispatch. Every buffer is a heap block of exactly the size it may use, so
// AddressSanitizer reports any read or write beyond it.
#include "fuzzChecks.h"
#include "json/jpar.h"
#include "json/jpar_reference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// Texts up to this length are also scanned by the recursive six-way
// dispatch, whose depth they cannot push beyond the stack.
constexpr size_t kReferenceLength = 1024;

const char* skipWhitespace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

bool inside(const char* p, const char* text, size_t length) {
    return p >= text && p <= text + length;
}

// Decodes the string value at value into a buffer of exactly count + 1 bytes
// and checks the decoded form against the raw one.
void checkString(const char* value, const char* text, size_t length) {
    uint32_t count = 12345;
    const char* raw = jpar_getString(value, &count);
    OVTRELON_FUZZ_CHECK(count != 12345);
    if (count == 0) return;
    OVTRELON_FUZZ_CHECK(inside(raw, text, length) && inside(raw + count, text, length));
    OVTRELON_FUZZ_CHECK(raw[count] == '"');

    std::unique_ptr<char[]> buffer(new char[count + 1]);
    char* end = jpar_decodeString(raw, count, buffer.get());
    size_t decoded = std::strlen(buffer.get());
    OVTRELON_FUZZ_CHECK(decoded <= count);
    if (end != nullptr) OVTRELON_FUZZ_CHECK(end == buffer.get() + decoded);
    // The bytes decoded before the end, a failure or a zero byte are the
    // name's key form.
    OVTRELON_FUZZ_CHECK(jpar_keyEquals(buffer.get(), raw, count));
}

void checkMembers(const char* text, size_t length) {
    for (const char* key : {"a", "path", "ovtrelon_lib_win32", ""}) {
        const char* value = jpar_findMember(text, key);
        if (value != nullptr) {
            OVTRELON_FUZZ_CHECK(inside(value, text, length));
            checkString(value, text, length);
        }
    }

    // The first member's own name finds the first member.
    const char* open = skipWhitespace(text);
    if (*open != '{') return;
    jpar_ValueInfo name;
    const char* first = jpar_parseMemberName(skipWhitespace(open + 1), &name);
    if (first == nullptr) return;
    OVTRELON_FUZZ_CHECK(name.kind == jpar_kindString);
    std::unique_ptr<char[]> key(new char[name.length + 1]);
    jpar_decodeString(name.start, name.length, key.get());
    OVTRELON_FUZZ_CHECK(jpar_findMember(text, key.get()) == first);
}

void checkAgainstReference(const char* text) {
    jpar_ErrorInfo fast{nullptr, jpar_errorNone};
    jpar_ErrorInfo reference{nullptr, jpar_errorNone};
    OVTRELON_FUZZ_CHECK(jpar_validate(text, &fast) == json::testing::validate(text, &reference));
    OVTRELON_FUZZ_CHECK(fast.errorPos == reference.errorPos &&
                        fast.errorCode == reference.errorCode);
    OVTRELON_FUZZ_CHECK(jpar_findClosingBracket(text) == json::testing::findClosingBracket(text));
    for (const char* key : {"a", "path"}) {
        OVTRELON_FUZZ_CHECK(jpar_findMember(text, key) == json::testing::findMember(text, key));
    }
    uint32_t fastCount = 0;
    uint32_t referenceCount = 0;
    const char* fastRaw = jpar_getString(text, &fastCount);
    const char* referenceRaw = json::testing::getString(text, &referenceCount);
    OVTRELON_FUZZ_CHECK(fastCount == referenceCount);
    if (fastCount != 0) OVTRELON_FUZZ_CHECK(fastRaw == referenceRaw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> copy(new char[size + 1]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    copy[size] = '\0';
    const char* text = copy.get();
    size_t length = std::strlen(text);

    jpar_ErrorInfo error{nullptr, jpar_errorNone};
    bool valid = jpar_validate(text, &error);
    if (valid) {
        OVTRELON_FUZZ_CHECK(error.errorPos == nullptr);
    } else {
        OVTRELON_FUZZ_CHECK(inside(error.errorPos, text, length));
        OVTRELON_FUZZ_CHECK(error.errorCode >= jpar_errorDoubleQuoteExpected &&
                            error.errorCode <= jpar_errorTrailingChar);
        OVTRELON_FUZZ_CHECK(std::strcmp(jpar_errorName(error.errorCode), "unknown") != 0);
    }

    // Validation is the scan of one value plus the whitespace after it.
    const char* start = skipWhitespace(text);
    jpar_ValueInfo info;
    const char* end = jpar_parseValue(start, &info);
    if (end == nullptr) {
        OVTRELON_FUZZ_CHECK(!valid && info.kind == jpar_kindFailure);
        OVTRELON_FUZZ_CHECK(info.errorPos == error.errorPos && info.errorCode == error.errorCode);
    } else {
        OVTRELON_FUZZ_CHECK(inside(end, text, length) && end > start);
        OVTRELON_FUZZ_CHECK(valid == (*skipWhitespace(end) == '\0'));
        if (!valid) OVTRELON_FUZZ_CHECK(error.errorCode == jpar_errorTrailingChar);
    }

    // The closing bracket of an object or array is the last byte of the
    // value that validation scans.
    const char* bracket = jpar_findClosingBracket(start);
    if (*start == '{' || *start == '[') {
        OVTRELON_FUZZ_CHECK(bracket == (end == nullptr ? nullptr : end - 1));
        if (bracket != nullptr) OVTRELON_FUZZ_CHECK(*bracket == (*start == '{' ? '}' : ']'));
    } else {
        OVTRELON_FUZZ_CHECK(bracket == nullptr);
    }

    checkMembers(text, length);
    checkString(text, text, length);

    // The queries of raw bytes take the input itself as a raw string.
    std::unique_ptr<char[]> raw(new char[size]);
    if (size != 0) std::memcpy(raw.get(), data, size);
    std::unique_ptr<char[]> buffer(new char[size + 1]);
    uint32_t rawCount = static_cast<uint32_t>(size);
    jpar_decodeString(raw.get(), rawCount, buffer.get());
    OVTRELON_FUZZ_CHECK(std::strlen(buffer.get()) <= size);
    OVTRELON_FUZZ_CHECK(jpar_keyEquals(buffer.get(), raw.get(), rawCount));

    if (length <= kReferenceLength) checkAgainstReference(text);
    return 0;
}
