#include "ovtrelonmgr/trace.h"

#include "err/ErrorCodes.h"
#include "err/ErrorDescription.h"
#include "err/Exception.h"

#include <gtest/gtest.h>
#include <ovtrelonmgr_trace.h>
#include <string>

namespace {

std::string quoted(const std::string& text, size_t bound = ovtrelonmgr::trace::kLineBound) {
    return ovtrelonmgr::trace::testing::jsonString(text.data(), text.size(), bound);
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
         "\"\\\"\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f\""},
        // C1 controls (U+009B is a terminal's CSI) and the Unicode line and
        // paragraph separators; their neighbours go as they are.
        {"C1 controls", "\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\"\\u0080\\u009b\\u009f\xC2\xA0\""},
        {"line and paragraph separators", "\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA",
         "\"\xE2\x80\xA7\\u2028\\u2029\xE2\x80\xAA\""},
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

// A text whose JSON string is longer than its bound is cut by its written
// size: at the start of the character or escape that the bound falls into,
// with the marker behind it, so that the string is the bound at most.
TEST(TraceText, LongTextsAreCutByTheirWrittenSize) {
    const size_t bound = ovtrelonmgr::trace::kLineBound;
    const std::string fits(bound - 2, 'x');
    EXPECT_EQ(quoted(fits), "\"" + fits + "\"");
    const std::string cut = "\"" + std::string(bound - 10, 'x') + "...[cut]\"";
    EXPECT_EQ(quoted(fits + "y"), cut);
    EXPECT_EQ(quoted(std::string(50 << 20, 'x')), cut);

    struct Case {
        const char* label;
        std::string text;
        std::string json;
    };
    // A bound of 16 leaves 6 bytes before the marker.
    const Case cases[] = {
        {"fits exactly", "abcdefghijklmn", "\"abcdefghijklmn\""},
        {"one byte over", "abcdefghijklmno", "\"abcdef...[cut]\""},
        {"escapes go whole", "\x01\x01\x01\x01\x01\x01\x01\x01", "\"\\u0001...[cut]\""},
        {"short escapes go whole", "ab\"\"\"\"\"\"\"\"", "\"ab\\\"\\\"...[cut]\""},
        {"character across the bound", "abcde\xC3\xA9zzzzzzzzz", "\"abcde...[cut]\""},
        {"replacement across the bound", "abcd\xFFzzzzzzzzzzz", "\"abcd...[cut]\""},
        {"replacement that fits", "abc\xFFzzzzzzzzzzzzz", "\"abc\xEF\xBF\xBD...[cut]\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.text, 16), c.json) << c.label;
        EXPECT_LE(quoted(c.text, 16).size(), 16u) << c.label;
    }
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

// The names that readers of the trace give the codes are those that the
// library's descriptions carry, for every code of the list.
TEST(TraceNames, CodeNamesAreTheDescriptionsErrorConstants) {
    for (const overr::ErrorCode& code : overr::kErrorCodes) {
        overr::Exception failure;
        err::beginFailure(&failure.status, code, SourceLocation{"f", 1, err::kOvtrelonComponent});
        ASSERT_NE(ovtrelontrace_codeName(code.code), nullptr) << code.code;
        EXPECT_EQ(failure.what(), std::string(R"({"error_constant":")") +
                                      ovtrelontrace_codeName(code.code) +
                                      R"(","file":"f","line":1,"component":"ovtrelon"})");
    }
    EXPECT_EQ(ovtrelontrace_codeName(0), nullptr);
    EXPECT_EQ(ovtrelontrace_codeName(3), nullptr);
}

}  // namespace
