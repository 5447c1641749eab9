/*
 * Checks the conversions both ways against tables of inputs and expected outputs, then by round
 * trips, then with a heap that runs out. The helpers toUtf16 and toUtf8 use a fresh status and
 * target for each call and expect code 0, so a round trip is simply one wrapped in the other.
 * Malformed input is therefore expected to convert to something and not to count as a failure.
 */
#include "ovhosk/textConversion.h"

#include "hostStatus.h"
#include "platformTesting.h"

#include <gtest/gtest.h>
#include <ios>
#include <string>

using testsupport::FailingHeap;
using testsupport::HostStatus;

namespace {

std::u16string toUtf16(const std::string& bytes) {
    HostStatus status;
    WideString target;
    utf8ToUtf16(bytes.data(), bytes.data() + bytes.size(), target, status.get());
    EXPECT_EQ(status.status.code, 0);
    // Copies by length and not up to the first zero, so that the row "a\0b" keeps its three units.
    return std::u16string(target.c_str(), target.length());
}

TEST(Utf8ToUtf16, MapsEveryByteSequence) {
    // Two rules cover most of the malformed rows. A byte that begins no complete sequence becomes
    // the unit of the same value, so a cut-off E2 82 gives 00E2 0082. A complete sequence that is
    // overlong or above U+10FFFF becomes a single U+FFFD, whatever its length. Followers give only
    // their low six bits: C3 29 is (0x03 << 6) | 0x29 = 0xE9.
    const struct {
        const char* label;
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"ascii", "abc", u"abc"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes to a pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"stray continuation byte", "\x80", u"\u0080"},
        {"stray 0xFF", "\xFF", u"\u00FF"},
        {"stray 0xF8", "a\xF8z", u"a\u00F8z"},
        {"zero byte inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"empty", "", u""},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
        {"U+E000 after the surrogates", "\xEE\x80\x80", u"\uE000"},
        {"U+D7FF before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"shortest two-byte form", "\xC2\x80", u"\u0080"},
        {"shortest three-byte form", "\xE0\xA0\x80", u"\u0800"},
        {"shortest four-byte form", "\xF0\x90\x80\x80", u"\xD800\xDC00"},
        // Overlong forms would smuggle ASCII, such as "." and "\", past
        // anything that looks at the bytes.
        {"overlong zero", "\xC0\x80", u"\uFFFD"},
        {"overlong dot", "a\xC0\xAEz", u"a\uFFFDz"},
        {"overlong backslash", "\xC1\x9C", u"\uFFFD"},
        {"overlong three-byte slash", "\xE0\x80\xAF", u"\uFFFD"},
        {"overlong three-byte U+07FF", "\xE0\x9F\xBF", u"\uFFFD"},
        {"overlong four-byte slash", "\xF0\x80\x80\xAF", u"\uFFFD"},
        {"overlong four-byte U+FFFF", "\xF0\x8F\xBF\xBF", u"\uFFFD"},
        // A unit without a partner is written as its three bytes, and they
        // must read back as that unit.
        {"encoded high surrogate", "\xED\xA0\x80", u"\xD800"},
        {"encoded low surrogate", "\xED\xBF\xBF", u"\xDFFF"},
        {"encoded surrogates between text", "a\xED\xB0\x80z", u"a\xDC00z"},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"largest four-byte form", "\xF7\xBF\xBF\xBFx", u"\uFFFDx"},
        {"top bits of a follower ignored", "\xC3\x29", u"\u00E9"},
        {"cut off at the end", "a\xE2\x82", u"a\u00E2\u0082"},
        {"cut-off four-byte form", "\xF0\x9F\x98", u"\u00F0\u009F\u0098"},
    };
    for (const auto& c : cases) {
        // Adds the row's label to a failure message; EXPECT_EQ lets the remaining rows run after a
        // failure.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(toUtf16(c.bytes), c.units);
    }
}

// Converts with each of the three targets and expects the same bytes.
void expectUtf8(const std::u16string& units, const std::string& bytes) {
    const char16_t* begin = units.data();
    const char16_t* end = begin + units.size();
    // One status serves both library targets, so the check of its code at the end covers the two
    // conversions together. The std::string overload takes no status.
    HostStatus status;
    StatusString text;
    utf16ToUtf8(begin, end, text, status.get());
    EXPECT_EQ(std::string(text.c_str(), text.length()), bytes) << "StatusString";
    ByteVector vector;
    utf16ToUtf8(begin, end, vector, status.get());
    EXPECT_EQ(std::string(vector.begin(), vector.end()), bytes) << "ByteVector";
    // The text already in the target shows that the conversion appends and does not replace.
    std::string standard = "kept:";
    utf16ToUtf8(begin, end, standard);
    EXPECT_EQ(standard, "kept:" + bytes) << "std::string";
    EXPECT_EQ(status.status.code, 0);
}

TEST(Utf16ToUtf8, MapsEveryUnitSequenceForEachTarget) {
    // A high surrogate combines with whatever unit follows it. For D800 0041 the expected bytes
    // are those of 0x10000 + 0 * 0x400 + (0x41 - 0xDC00) = 0x2441, which is E2 91 81. Only as the
    // last unit does it stand alone and take its own three bytes.
    const struct {
        const char* label;
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {"ascii", u"abc", "abc"},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"U+0080", u"\u0080", "\xC2\x80"},
        {"U+00FF", u"\u00FF", "\xC3\xBF"},
        {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone low surrogate", u"\xDC00", "\xED\xB0\x80"},
        {"high surrogate takes any partner", u"\xD800\x0041", "\xE2\x91\x81"},
        {"high surrogate as the last unit", u"a\xD800", "a\xED\xA0\x80"},
        {"zero units inside", std::u16string(u"\0a\0", 3), std::string("\0a\0", 3)},
        {"empty", u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectUtf8(c.units, c.bytes);
    }
}

std::string toUtf8(const std::u16string& units) {
    HostStatus status;
    StatusString target;
    utf16ToUtf8(units.data(), units.data() + units.size(), target, status.get());
    EXPECT_EQ(status.status.code, 0);
    return std::string(target.c_str(), target.length());
}

// Paths and folder names read from the system may hold units without a
// partner; converted to UTF-8 and back they must name the same thing.
TEST(TextConversion, UnitsWithoutAPartnerRoundTrip) {
    // The mixed rows show that a low surrogate must not take a partner: in DC00 D83D DE00 the
    // first unit has to be written alone, or the pair behind it would be torn apart.
    const struct {
        const char* label;
        std::u16string units;
    } cases[] = {
        {"lone low surrogate", u"\xDC00"},
        {"largest low surrogate", u"\xDFFF"},
        {"lone low surrogate between text", u"C:\\a\xDC00\\b"},
        {"two low surrogates", u"\xDC00\xDFFF"},
        {"low surrogate before a pair", u"\xDC00\xD83D\xDE00"},
        {"low surrogate after a pair", u"\xD83D\xDE00\xDC00"},
        {"high surrogate as the last unit", u"dir\xD800"},
        {"largest high surrogate as the last unit", u"\xDBFF"},
        {"low and trailing high surrogate", u"\xDC00x\xDBFF"},
        {"pair then trailing high surrogate", u"\xD83D\xDE00\xD83D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(toUtf16(toUtf8(c.units)), c.units);
    }
    // Tries all 1024 low surrogates between two letters, where each must come back without
    // touching its neighbours.
    for (char16_t unit = 0xDC00; unit <= 0xDFFF; ++unit) {
        const std::u16string inside = {u'a', unit, u'z'};
        // As unsigned the unit prints as a hexadecimal number.
        EXPECT_EQ(toUtf16(toUtf8(inside)), inside) << std::hex << unsigned{unit};
    }
    // High surrogates are tried only at the end of the text. With a letter behind it, such a unit
    // would take the letter as its partner, as D800 0041 does in the table above, and neither
    // would come back.
    for (char16_t unit = 0xD800; unit <= 0xDBFF; ++unit) {
        const std::u16string last = {u'a', unit};
        EXPECT_EQ(toUtf16(toUtf8(last)), last) << std::hex << unsigned{unit};
    }
}

// The conversion does not stop at a failed append but goes on offering the remaining units, so the
// target itself must keep its prefix unchanged. The expected lengths, 127 for the two strings and
// 8 for the vector, depend on how each target grows; a change to that growth changes these
// numbers, not the rule.
TEST(TextConversion, RunningOutOfMemoryLeavesAPrefixAndTheFailure) {
    const std::string bytes(200, 'a');
    const std::u16string units(200, u'a');
    {
        HostStatus status;
        WideString target;
        // Declared last, so that status and target are built before the heap begins to fail, and
        // the heap object ends before they do.
        FailingHeap heap(1);
        utf8ToUtf16(bytes.data(), bytes.data() + bytes.size(), target, status.get());
        EXPECT_EQ(std::u16string(target.c_str(), target.length()), std::u16string(127, u'a'));
        testsupport::expectMemoryFull(status.status);
    }
    {
        HostStatus status;
        StatusString target;
        FailingHeap heap(1);
        utf16ToUtf8(units.data(), units.data() + units.size(), target, status.get());
        EXPECT_EQ(std::string(target.c_str(), target.length()), std::string(127, 'a'));
        testsupport::expectMemoryFull(status.status);
    }
    {
        HostStatus status;
        ByteVector target;
        FailingHeap heap(1);
        utf16ToUtf8(units.data(), units.data() + units.size(), target, status.get());
        EXPECT_EQ(std::string(target.begin(), target.end()), std::string(8, 'a'));
        testsupport::expectMemoryFull(status.status);
    }
}

}  // namespace
