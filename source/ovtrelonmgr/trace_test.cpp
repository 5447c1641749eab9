#include "ovtrelonmgr/trace.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string quoted(const std::string& text) {
    return ovtrelonmgr::trace::testing::jsonString(text.data(), text.size());
}

// Every text member is a JSON string whose bytes are valid UTF-8: escapes
// where JSON wants them, U+FFFD for each maximal ill-formed part.
TEST(TraceText, IsEscapedAndValidUtf8) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* label;
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "C:\\plug-ins\\a.dll", "\"C:\\\\plug-ins\\\\a.dll\""},
        {"quote and controls", "\"\n\r\t\b\f\x01\x1f\x7f",
         "\"\\\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
        {"zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"well-formed sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"stray continuation byte", "a\x80z", "\"a" + kReplacement + "z\""},
        {"lead byte that begins nothing", "\xC0\xAF\xFF",
         "\"" + kReplacement + kReplacement + kReplacement + "\""},
        {"overlong three-byte form", "\xE0\x80\xAF",
         "\"" + kReplacement + kReplacement + kReplacement + "\""},
        {"surrogate", "\xED\xA0\x80", "\"" + kReplacement + kReplacement + kReplacement + "\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         "\"" + kReplacement + kReplacement + kReplacement + kReplacement + "\""},
        {"sequence cut by the end", "ab\xF0\x9F\x98", "\"ab" + kReplacement + "\""},
        {"sequence cut by a quote", "\xE2\x82\"", "\"" + kReplacement + "\\\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.text), c.json) << c.label;
    }
}

// Texts longer than the bound keep their first 4096 bytes, or fewer when
// the bound falls inside a character, and end in the marker.
TEST(TraceText, LongTextsAreCutAtTheBoundWithTheMarker) {
    const std::string bound(ovtrelonmgr::trace::kTextBound, 'x');
    EXPECT_EQ(quoted(bound), "\"" + bound + "\"");
    EXPECT_EQ(quoted(bound + "y"), "\"" + bound + "...[cut]\"");
    EXPECT_EQ(quoted(std::string(50 << 20, 'z')), "\"" + std::string(4096, 'z') + "...[cut]\"");
    // A two-byte character across the bound goes whole.
    const std::string across =
        std::string(ovtrelonmgr::trace::kTextBound - 1, 'x') + "\xC3\xA9" + "tail";
    EXPECT_EQ(quoted(across),
              "\"" + std::string(ovtrelonmgr::trace::kTextBound - 1, 'x') + "...[cut]\"");
}

TEST(TraceText, LineAndColumnCountBytesFromOne) {
    struct Case {
        const char* text;
        size_t offset;
        size_t line;
        size_t column;
    };
    const Case cases[] = {
        {"{]", 1, 1, 2},       {"{\n]", 2, 2, 1},      {"{\r\n  ]", 5, 2, 3},
        {"\n\n\n x", 4, 4, 2}, {"\xC3\xA9x", 2, 1, 3}, {"", 0, 1, 1},
    };
    for (const Case& c : cases) {
        size_t line = 0;
        size_t column = 0;
        ovtrelonmgr::trace::testing::lineAndColumn(c.text, c.offset, &line, &column);
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(column, c.column) << c.text;
    }
}

}  // namespace
