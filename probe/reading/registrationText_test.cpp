/*
 * Feeds small faulty texts, with the offset and error name given by hand, to the functions that
 * locate and explain JSON errors. The scanner itself is not run, so each offset in the tables has
 * to be the one it would report. The last test covers parsing a description that holds invalid
 * UTF-8.
 */
#include "reading/registrationText.h"

#include <cstring>
#include <gtest/gtest.h>

using probe::Json;

namespace {

// The bytes of a literal, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    // N counts the literal's closing zero, hence N - 1. A std::string built from the pointer alone
    // would end at the first zero byte and lose the rest of the UTF-16 samples.
    return std::string(text, N - 1);
}

TEST(JsonErrorPlace, FindsLineColumnAndCaret) {
    // 161 bytes: the run of x fills offsets 7 to 156, and the stray x that is the error stands at
    // 159. At 159 the window starts at 119, and 3 dots plus 40 bytes give the 43 spaces before the
    // caret. At 3 the window starts with the line and ends at 43.
    const std::string longLine = "{\"a\": \"" + std::string(150, 'x') + "\" x}";
    const struct {
        const char* what;
        std::string text;
        std::size_t offset;
        std::size_t line, column;
        std::string lineText, caret;
    } cases[] = {
        {"first line", "{\"a\" 1}", 5, 1, 6, "{\"a\" 1}", "     ^"},
        {"later line", "{\n  \"a\": 1,\n}", 12, 3, 1, "}", "^"},
        {"CRLF line ends", "{\r\n  \"a\" 1\r\n}", 9, 2, 7, "  \"a\" 1", "      ^"},
        {"tab before the error", "{\n\t\"a\" 1}", 7, 2, 6, "\t\"a\" 1}", "\t    ^"},
        {"characters of two bytes", "{\"\xc3\xa4\xc3\xb6\" 1}", 8, 1, 9, "{\"\xc3\xa4\xc3\xb6\" 1}",
         "      ^"},
        {"end of the text", "{\"a\": [1,", 9, 1, 10, "{\"a\": [1,", "         ^"},
        {"long line", longLine, 159, 1, 160, "..." + longLine.substr(119),
         std::string(43, ' ') + "^"},
        {"long line, error early", longLine, 3, 1, 4, longLine.substr(0, 43) + "...", "   ^"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const probe::JsonErrorPlace place = probe::locateJsonError(c.text, c.offset);
        ASSERT_TRUE(place.known);
        EXPECT_EQ(place.offset, c.offset);
        EXPECT_EQ(place.line, c.line);
        EXPECT_EQ(place.column, c.column);
        EXPECT_EQ(place.lineText, c.lineText);
        EXPECT_EQ(place.caret, c.caret);
    }
    // An offset equal to the size is a real place, where a truncated text breaks off; one byte
    // further is not.
    EXPECT_TRUE(probe::locateJsonError("{}", 2).atEnd);
    EXPECT_FALSE(probe::locateJsonError("{}", 3).known);
}

TEST(JsonErrorPlace, NamesTheCommonMistakes) {
    // The last three cases guard against guessing too much: a bad escape in a string that is no
    // path, an error with no familiar cause, and a single slash that begins no comment.
    const struct {
        std::string text;
        std::size_t offset;
        const char* error;
        const char* mistake;  // the start of the words, "" for none
    } cases[] = {
        {"\xef\xbb\xbf{}", 0, "jpar_errorDoubleQuoteExpected", "a byte-order mark"},
        {"{ // note\n}", 2, "jpar_errorDoubleQuoteExpected", "a comment"},
        {"{\"a\": 1 /* note */}", 8, "jpar_errorCommaExpected", "a comment"},
        {"{'a': 1}", 1, "jpar_errorDoubleQuoteExpected", "single quotes"},
        {"{\"a\": 1,}", 8, "jpar_errorTrailingComma", "a trailing comma"},
        {"[1, 2,]", 6, "jpar_errorTrailingComma", "a trailing comma"},
        {bytes("\xff\xfe{\0"), 0, "jpar_errorDoubleQuoteExpected",
         "the file is saved as UTF-16 (little"},
        {bytes("\xfe\xff\0{"), 0, "jpar_errorDoubleQuoteExpected",
         "the file is saved as UTF-16 (big"},
        {bytes("{\0\"\0a\0"), 1, "jpar_errorDoubleQuoteExpected",
         "the file is saved as UTF-16 (little-endian) without"},
        {bytes("\xff\xfe\0\0{\0\0\0"), 0, "jpar_errorDoubleQuoteExpected",
         "the file is saved as UTF-32 (little"},
        {"{\"a\": \"C:\\dir\\x.dll\"}", 10, "jpar_errorInvalidStringSequence",
         "a single backslash in a path"},
        {"{\"a\": \"C:\\users\"}", 11, "jpar_errorInvalidStringSequence",
         "a single backslash in a path"},
        {"{\"a\": \"$_ovSharedDir\\plugins\"}", 21, "jpar_errorInvalidStringSequence",
         "a single backslash in a path"},
        {"{\"a\": \"tab\\q\"}", 12, "jpar_errorInvalidStringSequence", ""},
        {"{\"a\" 1}", 5, "jpar_errorColonExpected", ""},
        {"{\"a\": /}", 6, "jpar_errorValueExpected", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string words = probe::jsonMistake(c.text, c.offset, c.error);
        EXPECT_EQ(words.substr(0, std::strlen(c.mistake)), c.mistake);
        // With an empty expectation the comparison above holds for any words, so the empty result
        // has to be checked separately.
        if (*c.mistake == '\0') {
            EXPECT_EQ(words, "");
        }
    }
}

// The scanner reports a trailing comma at the bracket after it; the place
// shown is the comma's, across whitespace and lines.
TEST(JsonErrorPlace, ShowsATrailingCommaWhereItStands) {
    // The third and fourth cases differ in the bracket: [1,] inside an object gives the comma at
    // 8, while "[1 2]" has another error name and keeps its offset. A lone "}" has nothing before
    // it, so the walk back must stop at 0.
    const struct {
        const char* text;
        std::size_t offset;  // where the scanner stopped
        const char* error;
        std::size_t shown;
    } cases[] = {
        {"{\"a\": 1,}", 8, "jpar_errorTrailingComma", 7},
        {"[1, 2,\t\r\n  ]", 11, "jpar_errorTrailingComma", 5},
        {"{\"a\": [1,]}", 9, "jpar_errorTrailingComma", 8},
        {"[1 2]", 3, "jpar_errorCommaExpected", 3},
        {"}", 0, "jpar_errorTrailingComma", 0},
        // An escape that is none: the scanner stops after the backslash, or
        // at the digit of a \u that is none.
        {"[\"C:\\Program\"]", 5, "jpar_errorInvalidStringSequence", 4},
        {"[\"C:\\users\"]", 6, "jpar_errorInvalidStringSequence", 4},
        {"[\"\\u12x4\"]", 6, "jpar_errorInvalidStringSequence", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(probe::mistakeOffset(c.text, c.offset, c.error), c.shown);
    }
    const probe::JsonErrorPlace place = probe::locateJsonError(
        "{\n  \"a\": 1,\n}",
        probe::mistakeOffset("{\n  \"a\": 1,\n}", 12, "jpar_errorTrailingComma"));
    EXPECT_EQ(place.line, 2u);
    EXPECT_EQ(place.column, 9u);
    EXPECT_EQ(place.caret, "        ^");
}

TEST(Description, ReadsDescriptionsThatHoldBytesOfNoCharacter) {
    // \xff can begin no character and \xc3 lacks its second byte, so each is replaced by one
    // U+FFFD, whose UTF-8 form is ef bf bd.
    const std::optional<Json> d = probe::parseDescription("{\"b\":1,\"a\":\"x\xff\xc3\"}");
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["a"], "x\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(d->begin().key(), "b");  // members keep their order
    // Replacing bytes does not mend syntax: a text that breaks off still gives nullopt.
    EXPECT_FALSE(probe::parseDescription("{\"a\":"));
}

}  // namespace
