/*
 * Checks the lookups, the raw string access, the decoder and the name comparison against shared
 * case tables and small local ones. Positions are given as offsets from the start of the text,
 * with a negative offset standing for a null result. The decoding cases pass through
 * jpar_getString first, so they also depend on its pointer and count.
 */
#include "json/jpar.h"
#include "json/jpar_test_cases.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using json::testing::DecodeCase;
using json::testing::FindCase;
using json::testing::kClosingBracketCases;
using json::testing::kDecodeCases;
using json::testing::kFindMemberCases;
using json::testing::OffsetCase;

TEST(JparFindMember, FindsOnlyTopLevelMembers) {
    for (const FindCase& c : kFindMemberCases) {
        SCOPED_TRACE(c.text);
        const char* value = jpar_findMember(c.text, c.key);
        if (c.offset < 0) {
            EXPECT_EQ(value, nullptr);
        } else {
            // This has to stop the test on null, since the subtraction below is meaningful only
            // for a pointer into the text.
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value - c.text, c.offset);
        }
    }
}

TEST(JparGetString, GivesTheRawBytesOfStringsOnly) {
    // The count starts at 99 so that a call that leaves it unwritten cannot pass for one that
    // reports zero.
    uint32_t count = 99;
    const char* raw = jpar_getString(nullptr, &count);
    EXPECT_STREQ(raw, "");
    EXPECT_EQ(count, 0u);

    // Besides values of other kinds, the list has an unclosed string and an empty text, which fail
    // to parse at all. Both sorts must give the same empty result.
    for (const char* text : {"42", "{\"a\":\"b\"}", "null", "\"unclosed", ""}) {
        count = 99;
        raw = jpar_getString(text, &count);
        EXPECT_STREQ(raw, "") << text;
        EXPECT_EQ(count, 0u) << text;
    }

    const char* empty = "\"\"";
    count = 99;
    // The pointer is compared, not the content: an empty string yields the byte after its opening
    // quote, although its text looks the same as the result for a non-string.
    EXPECT_EQ(jpar_getString(empty, &count), empty + 1);
    EXPECT_EQ(count, 0u);

    const char* spaced = " \t\"abc\" trailing";
    // The space, the tab and the opening quote take offsets 0 to 2, so the content starts at 3.
    // What follows the closing quote has no effect.
    EXPECT_EQ(jpar_getString(spaced, &count), spaced + 3);
    EXPECT_EQ(count, 3u);
}

// Decodes json's raw bytes into a heap buffer of exactly count + 1 bytes.
void checkDecode(const DecodeCase& c) {
    SCOPED_TRACE(c.json);
    uint32_t count = 0;
    const char* raw = jpar_getString(c.json.c_str(), &count);
    // The raw bytes are everything between the two quotes, hence two fewer than the whole text.
    ASSERT_EQ(count, c.json.size() - 2) << "the case is a well-formed string";
    // With no spare byte in the buffer, a memory checker can report a decoder that writes too
    // much.
    std::unique_ptr<char[]> buffer(new char[count + 1]);
    char* end = jpar_decodeString(raw, count, buffer.get());
    // This holds for failing cases too, where the buffer keeps the terminated part decoded before
    // the error.
    EXPECT_EQ(std::string(buffer.get()), c.decoded);
    if (c.ok) {
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end - buffer.get(), static_cast<long>(c.decoded.size()));
    } else {
        EXPECT_EQ(end, nullptr);
    }
}

TEST(JparDecodeString, DecodesEscapesIntoUtf8) {
    for (const DecodeCase& c : kDecodeCases) checkDecode(c);
}

TEST(JparDecodeString, StopsWithinTheRawCount) {
    // Counts that cut an escape short: the decoder sees only rawCount bytes.
    struct Case {
        const char* raw;
        uint32_t count;
        const char* decoded;
    };
    const Case cases[] = {
        {"ab\\n", 3, "ab"},         {"\\u0041", 5, ""},   {"\\u", 2, ""},
        {"\\ud83d\\ude00", 11, ""}, {"\\ud83d\\", 7, ""}, {"\\ud83d\\u", 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        std::unique_ptr<char[]> buffer(new char[c.count + 1]);
        EXPECT_EQ(jpar_decodeString(c.raw, c.count, buffer.get()), nullptr);
        EXPECT_STREQ(buffer.get(), c.decoded);
    }
}

TEST(JparKeyEquals, ComparesDecodedNames) {
    struct Case {
        const char* key;
        const char* raw;
        bool equal;
    };
    // A shorter name fails because its end, taken as zero, meets the key's h, and a longer one
    // because its s meets the key's terminator.
    const Case cases[] = {
        {"path", "path", true},   {"path", "\\u0070ath", true},  {"path", "pat", false},
        {"path", "paths", false}, {"path", "Path", false},       {"", "", true},
        {"", "x", false},         {"ab", "ab\\u0000cd", true},   {"ab", "ab\\q", true},
        {"a\"b", "a\\\"b", true}, {"\xC3\xA9", "\\u00E9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(jpar_keyEquals(c.key, c.raw, static_cast<uint32_t>(std::string(c.raw).size())),
                  c.equal);
    }
    EXPECT_TRUE(jpar_keyEquals("pa", "path", 2)) << "the count ends the name";
}

TEST(JparFindClosingBracket, FindsTheBracketThatClosesTheFirstByte) {
    // A text whose first byte opens nothing, or whose bracket is never properly closed, has no
    // position to report.
    for (const OffsetCase& c : kClosingBracketCases) {
        SCOPED_TRACE(c.text);
        const char* bracket = jpar_findClosingBracket(c.text);
        if (c.offset < 0) {
            EXPECT_EQ(bracket, nullptr);
        } else {
            ASSERT_NE(bracket, nullptr);
            EXPECT_EQ(bracket - c.text, c.offset);
        }
    }
}

}  // namespace
