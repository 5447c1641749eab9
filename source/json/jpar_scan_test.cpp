/*
 * Checks the scanner's public functions for the position they return, the fields they write and
 * the errors they report. Whole texts come from a shared table, while the single steps have small
 * tables of their own. Many tests start from a record filled with a marker byte, so that a field
 * which should stay unwritten can be told from one that was set. Expected positions are offsets
 * from the start of each text.
 */
#include "json/jpar.h"
#include "json/jpar_test_cases.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using json::testing::kValidateCases;
using json::testing::ValidateCase;

TEST(JparValidate, ReportsFirstErrorOfEachText) {
    for (const ValidateCase& c : kValidateCases) {
        SCOPED_TRACE("text: " + c.text);
        // Starts with a null position, so that any write made for a valid text would show up
        // below.
        jpar_ErrorInfo error{nullptr, jpar_errorNone};
        bool valid = jpar_validate(c.text.c_str(), &error);
        if (c.code == 0) {
            EXPECT_TRUE(valid);
            EXPECT_EQ(error.errorPos, nullptr) << "a valid text leaves the error untouched";
        } else {
            EXPECT_FALSE(valid);
            EXPECT_EQ(error.errorCode, c.code);
            EXPECT_EQ(error.errorPos - c.text.c_str(), c.offset);
        }
        // The verdict must not depend on whether the caller asks for the error details.
        EXPECT_EQ(jpar_validate(c.text.c_str(), nullptr), c.code == 0);
    }
}

TEST(JparErrorName, NamesCodesOneToNineOnly) {
    EXPECT_STREQ(jpar_errorName(1), "jpar_errorValueExpected");
    EXPECT_STREQ(jpar_errorName(2), "jpar_errorDoubleQuoteExpected");
    EXPECT_STREQ(jpar_errorName(3), "jpar_errorCurlyBracketExpected");
    EXPECT_STREQ(jpar_errorName(4), "jpar_errorSquareBracketExpected");
    EXPECT_STREQ(jpar_errorName(5), "jpar_errorColonExpected");
    EXPECT_STREQ(jpar_errorName(6), "jpar_errorCommaExpected");
    EXPECT_STREQ(jpar_errorName(7), "jpar_errorInvalidStringSequence");
    EXPECT_STREQ(jpar_errorName(8), "jpar_errorTrailingComma");
    EXPECT_STREQ(jpar_errorName(9), "jpar_errorTrailingChar");
    // Covers both neighbours of the valid range and the extremes, where computing code - 1 first
    // would overflow for INT32_MIN.
    for (int32_t code : {0, 10, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(jpar_errorName(code), "unknown") << code;
    }
}

// A record whose every byte is a marker, so that a test sees which fields a
// scan wrote.
jpar_ValueInfo markedRecord() {
    jpar_ValueInfo info;
    std::memset(&info, 0x5A, sizeof info);
    return info;
}

// Must equal the byte that markedRecord fills with; wider fields show it repeated, as in
// 0x5A5A5A5A.
const unsigned char kUntouchedByte = 0x5A;

// Walks one text from value to value. jpar_parseValue does not skip leading whitespace, so each
// call starts at p + 1, just past the single space.
TEST(JparParseValue, ReportsTheFieldsOfEachKind) {
    const char* text = "\"ab\\ncd\" -12.5e3 7 {\"x\":1} [2] true false null";
    jpar_ValueInfo info = markedRecord();

    const char* p = text;
    p = jpar_parseValue(p, &info);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(info.kind, jpar_kindString);
    EXPECT_EQ(info.start, text + 1);
    // The escape counts as the two bytes it is written with: a, b, backslash, n, c, d.
    EXPECT_EQ(info.length, 6u);
    EXPECT_EQ(info.isReal, kUntouchedByte);

    info = markedRecord();
    p = jpar_parseValue(p + 1, &info);
    EXPECT_EQ(info.kind, jpar_kindNumber);
    // The string takes offsets 0 to 7 and the space 8, so the number starts at 9.
    EXPECT_EQ(info.start, text + 9);
    EXPECT_EQ(info.length, 7u);
    EXPECT_EQ(info.isReal, 1);

    // The record is reused on purpose: isReal is still 1 from the last number and has to be reset
    // to 0.
    p = jpar_parseValue(p + 1, &info);
    EXPECT_EQ(info.kind, jpar_kindNumber);
    EXPECT_EQ(info.length, 1u);
    EXPECT_EQ(info.isReal, 0);

    info = markedRecord();
    const char* object = p + 1;
    p = jpar_parseValue(object, &info);
    EXPECT_EQ(info.kind, jpar_kindObject);
    EXPECT_EQ(info.start, object);
    // The marker shows that containers leave length unset; their end is known only from the
    // returned position.
    EXPECT_EQ(info.length, 0x5A5A5A5Au);
    EXPECT_EQ(p, object + 7);

    const char* array = p + 1;
    p = jpar_parseValue(array, &info);
    EXPECT_EQ(info.kind, jpar_kindArray);
    EXPECT_EQ(info.start, array);
    EXPECT_EQ(p, array + 3);

    p = jpar_parseValue(p + 1, &info);
    EXPECT_EQ(info.kind, jpar_kindBoolean);
    EXPECT_EQ(info.boolValue, 1);
    p = jpar_parseValue(p + 1, &info);
    EXPECT_EQ(info.kind, jpar_kindBoolean);
    EXPECT_EQ(info.boolValue, 0);

    info = markedRecord();
    p = jpar_parseValue(p + 1, &info);
    EXPECT_EQ(info.kind, jpar_kindNull);
    EXPECT_EQ(info.length, 0x5A5A5A5Au);
    // The last value ends exactly at the terminator, so the walk has used up the whole text.
    EXPECT_EQ(*p, '\0');
}

TEST(JparParseValue, FailureRecordsPositionAndCode) {
    const char* text = "[1, \"a\\q\"]";
    jpar_ValueInfo info = markedRecord();
    EXPECT_EQ(jpar_parseValue(text, &info), nullptr);
    EXPECT_EQ(info.kind, jpar_kindFailure);
    // Offset 7 is the q after the backslash. The error found inside the string comes out through
    // the array unchanged.
    EXPECT_EQ(info.errorPos, text + 7);
    EXPECT_EQ(info.errorCode, jpar_errorInvalidStringSequence);
    EXPECT_EQ(jpar_parseValue(text, nullptr), nullptr);
}

// Calls the scalar functions directly, since jpar_parseValue would turn their silent null into a
// recorded failure. The kind must stay that of the function called.
TEST(JparScalars, FailSilentlyKeepingTheirKind) {
    struct Case {
        const char* (*parse)(const char*, jpar_ValueInfo*);
        const char* text;
        jpar_Kind kind;
    };
    const Case cases[] = {
        {jpar_parseNumber, "+1", jpar_kindNumber},  {jpar_parseNumber, "1e", jpar_kindNumber},
        {jpar_parseNumber, "1ex", jpar_kindNumber}, {jpar_parseBoolean, "tru", jpar_kindBoolean},
        {jpar_parseBoolean, "", jpar_kindBoolean},  {jpar_parseNull, "nul", jpar_kindNull},
        {jpar_parseNull, "Null", jpar_kindNull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh record for each case keeps the fields of one failure from passing as those of
        // the next.
        jpar_ValueInfo info = markedRecord();
        EXPECT_EQ(c.parse(c.text, &info), nullptr);
        EXPECT_EQ(info.kind, c.kind);
        if (c.kind == jpar_kindNumber) {
            EXPECT_EQ(info.start, c.text);
            EXPECT_EQ(info.isReal, 0);
            // A number that fails has its start and isReal set but no length, as the end was never
            // found.
            EXPECT_EQ(info.length, 0x5A5A5A5Au);
        }
    }
}

// A scalar or container ends where its own grammar does, whatever comes next: "0.5.1" stops at the
// second point after 3 bytes, and "[[],[]]]" leaves the unmatched last bracket.
TEST(JparScalars, StopWhereTheirGrammarEnds) {
    struct Case {
        const char* (*parse)(const char*, jpar_ValueInfo*);
        const char* text;
        long consumed;
    };
    const Case cases[] = {
        {jpar_parseNumber, "12abc", 2},   {jpar_parseNumber, "-", 1},
        {jpar_parseNumber, "0.5.1", 3},   {jpar_parseNumber, "1e+5e", 4},
        {jpar_parseNumber, "1E9,", 3},    {jpar_parseBoolean, "truex", 4},
        {jpar_parseBoolean, "false0", 5}, {jpar_parseNull, "nullnull", 4},
        {jpar_parseString, "\"a\"b", 3},  {jpar_parseObject, "{}}", 2},
        {jpar_parseArray, "[[],[]]]", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Passing no record also checks that each function works without one.
        const char* end = c.parse(c.text, nullptr);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end - c.text, c.consumed);
    }
}

TEST(JparContainers, RefuseAWrongOpeningByte) {
    jpar_ValueInfo info = markedRecord();
    const char* text = "[]";
    // An array's bracket is a wrong start for an object, and the code names the bracket that was
    // expected and not the one found.
    EXPECT_EQ(jpar_parseObject(text, &info), nullptr);
    EXPECT_EQ(info.kind, jpar_kindFailure);
    EXPECT_EQ(info.errorPos, text);
    EXPECT_EQ(info.errorCode, jpar_errorCurlyBracketExpected);

    text = "{}";
    EXPECT_EQ(jpar_parseArray(text, &info), nullptr);
    EXPECT_EQ(info.errorPos, text);
    EXPECT_EQ(info.errorCode, jpar_errorSquareBracketExpected);

    text = "x";
    EXPECT_EQ(jpar_parseString(text, &info), nullptr);
    EXPECT_EQ(info.errorPos, text);
    EXPECT_EQ(info.errorCode, jpar_errorDoubleQuoteExpected);
}

TEST(JparMembers, NameStepStopsAtTheValue) {
    const char* text = "\"na\\tme\" \t: \n 5";
    jpar_ValueInfo info = markedRecord();
    const char* value = jpar_parseMemberName(text, &info);
    ASSERT_NE(value, nullptr);
    // The whitespace on both sides of the colon is skipped, the line break included.
    EXPECT_EQ(*value, '5');
    EXPECT_EQ(info.kind, jpar_kindString);
    EXPECT_EQ(info.start, text + 1);
    EXPECT_EQ(info.length, 6u);

    text = "\"a\" 5";
    EXPECT_EQ(jpar_parseMemberName(text, &info), nullptr);
    EXPECT_EQ(info.kind, jpar_kindFailure);
    // The position is that of the byte standing where the colon should be, after the space was
    // skipped.
    EXPECT_EQ(info.errorPos, text + 4);
    EXPECT_EQ(info.errorCode, jpar_errorColonExpected);
}

// For a success only text and result are compared; code and errorOffset are then just filler.
struct SeparatorCase {
    const char* text;
    long result;  // offset of the result, or -1 for a failure
    int32_t code;
    long errorOffset;
};

// Cases that succeed must hold a number as their value, because the kind is compared with that one
// kind.
void checkSeparatorStep(const char* (*step)(const char*, jpar_ValueInfo*), const SeparatorCase& c) {
    SCOPED_TRACE(c.text);
    jpar_ValueInfo info = markedRecord();
    const char* end = step(c.text, &info);
    if (c.result >= 0) {
        // A fatal assertion leaves only this helper, so the caller's loop still runs the remaining
        // cases.
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end - c.text, c.result);
        EXPECT_EQ(info.kind, jpar_kindNumber) << "the record describes the value";
    } else {
        EXPECT_EQ(end, nullptr);
        EXPECT_EQ(info.kind, jpar_kindFailure);
        EXPECT_EQ(info.errorCode, c.code);
        EXPECT_EQ(info.errorPos - c.text, c.errorOffset);
    }
}

// A comma is consumed with the whitespace after it, whereas a closer is not: "1 , " leads to
// offset 4 but "1}" stays at 1. A closer in place of a value is an error here, unlike in the
// element step.
TEST(JparMembers, ValueStepTakesTheSeparator) {
    const SeparatorCase cases[] = {
        {"1 , \"b\"", 4, 0, 0}, {"1}", 1, 0, 0},   {"1 \n}", 3, 0, 0},
        {"1, }", -1, 8, 3},     {"1 ]", -1, 6, 2}, {"1", -1, 3, 1},
        {"1 x", -1, 6, 2},      {"x", -1, 2, 0},   {"}", -1, 2, 0},
    };
    for (const SeparatorCase& c : cases) checkSeparatorStep(jpar_parseMemberValue, c);
}

// The last row fails inside a nested array, at offset 3, and the step must pass that error on
// without looking for a separator.
TEST(JparElements, ElementStepTakesTheSeparator) {
    const SeparatorCase cases[] = {
        {"1 , 2", 4, 0, 0}, {"1]", 1, 0, 0}, {"1,\t]", -1, 8, 3},
        {"1 }", -1, 6, 2},  {"1", -1, 4, 1}, {"[1,]", -1, 8, 3},
    };
    for (const SeparatorCase& c : cases) checkSeparatorStep(jpar_parseElement, c);

    jpar_ValueInfo info = markedRecord();
    EXPECT_EQ(jpar_parseElement("]", &info), nullptr);
    EXPECT_EQ(info.kind, static_cast<jpar_Kind>(0x5A5A5A5A)) << "nothing is reported at ]";
}

}  // namespace
