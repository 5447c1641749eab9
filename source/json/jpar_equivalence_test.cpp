// The scanner picks a value's alternative from its first byte; these tests
// run it beside the literal six-way dispatch on the same texts and require
// the same result pointer, the same error and the same fields that each
// reported kind names, from every starting position.
#include "json/jpar.h"
#include "json/jpar_reference.h"
#include "json/jpar_test_cases.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ScanFunction = const char* (*)(const char*, jpar_ValueInfo*);

// Both functions share one signature, so a single loop can run every operation and name the one
// that differs.
struct ScanPair {
    const char* name;
    ScanFunction fast;
    ScanFunction reference;
};

const ScanPair kScanPairs[] = {
    {"parseValue", jpar_parseValue, json::testing::parseValue},
    {"parseString", jpar_parseString, json::testing::parseString},
    {"parseNumber", jpar_parseNumber, json::testing::parseNumber},
    {"parseObject", jpar_parseObject, json::testing::parseObject},
    {"parseArray", jpar_parseArray, json::testing::parseArray},
    {"parseBoolean", jpar_parseBoolean, json::testing::parseBoolean},
    {"parseNull", jpar_parseNull, json::testing::parseNull},
    {"parseMemberName", jpar_parseMemberName, json::testing::parseMemberName},
    {"parseMemberValue", jpar_parseMemberValue, json::testing::parseMemberValue},
    {"parseElement", jpar_parseElement, json::testing::parseElement},
};

// The empty key is included because a member name may be empty, and a lookup must not confuse that
// with finding no name.
const char* const kKeys[] = {"a", "path", "", "b"};

// Both records start with the same nonzero pattern. If one scanner forgets a field that its kind
// names, the pattern stays there and differs from what the other wrote, where zeroed memory could
// have matched by chance.
jpar_ValueInfo markedRecord() {
    jpar_ValueInfo info;
    std::memset(&info, 0x5A, sizeof info);
    return info;
}

// Describes how two reports differ in what the reported kind names; empty
// when they agree.
std::string differenceOf(const jpar_ValueInfo& fast, const jpar_ValueInfo& reference) {
    std::ostringstream out;
    // The kinds are compared first because the kind decides which other fields mean anything. Once
    // they agree, switching on one of them covers both.
    if (fast.kind != reference.kind) {
        out << "kind " << fast.kind << " vs " << reference.kind;
        return out.str();
    }
    switch (fast.kind) {
        case jpar_kindFailure:
            if (fast.errorPos != reference.errorPos || fast.errorCode != reference.errorCode) {
                out << "error " << fast.errorCode << " vs " << reference.errorCode
                    << " at distance " << (fast.errorPos - reference.errorPos);
            }
            break;
        case jpar_kindString:
        case jpar_kindNumber:
            if (fast.start != reference.start || fast.length != reference.length) {
                out << "start/length differ";
            }
            if (fast.kind == jpar_kindNumber && fast.isReal != reference.isReal) {
                out << "isReal differs";
            }
            break;
        case jpar_kindObject:
        case jpar_kindArray:
            // For objects and arrays just the start is compared. Their length is left out because
            // the kind does not name it, so the two sides may leave different values there.
            if (fast.start != reference.start) out << "start differs";
            break;
        case jpar_kindBoolean:
            if (fast.boolValue != reference.boolValue) out << "boolValue differs";
            break;
        default:
            break;
    }
    return out.str();
}

// Compares every operation from position p of text; returns a description
// of the first difference, or an empty text.
std::string compareAt(const char* text, const char* p) {
    std::ostringstream where;
    where << "at offset " << (p - text) << ": ";
    for (const ScanPair& pair : kScanPairs) {
        jpar_ValueInfo fast = markedRecord();
        jpar_ValueInfo reference = markedRecord();
        const char* fastEnd = pair.fast(p, &fast);
        const char* referenceEnd = pair.reference(p, &reference);
        if (fastEnd != referenceEnd) return where.str() + pair.name + " result differs";
        std::string difference = differenceOf(fast, reference);
        if (!difference.empty()) return where.str() + pair.name + " " + difference;
        // The record is optional, and passing null must not change where the scan ends.
        if (pair.fast(p, nullptr) != fastEnd) return where.str() + pair.name + " without record";
    }

    // Both errors start out equal, so a successful validation that writes nothing still compares
    // as equal.
    jpar_ErrorInfo fastError{nullptr, jpar_errorNone};
    jpar_ErrorInfo referenceError{nullptr, jpar_errorNone};
    if (jpar_validate(p, &fastError) != json::testing::validate(p, &referenceError) ||
        fastError.errorPos != referenceError.errorPos ||
        fastError.errorCode != referenceError.errorCode) {
        return where.str() + "validate differs";
    }

    // Each side returns its own constant empty text when a value is no string.
    uint32_t count = 0;
    // The two constants have different addresses, so each is learned once from a null value and
    // mapped to null before the comparison. An empty JSON string is not mapped: its pointer lies
    // inside the text, which keeps "" distinct from a value that is no string.
    static const char* const kFastEmpty = jpar_getString(nullptr, &count);
    static const char* const kReferenceEmpty = json::testing::getString(nullptr, &count);
    // The counts start out different, so if neither side writes its count, 1 against 2 is
    // reported.
    uint32_t fastCount = 1;
    uint32_t referenceCount = 2;
    const char* fastRaw = jpar_getString(p, &fastCount);
    const char* referenceRaw = json::testing::getString(p, &referenceCount);
    if ((fastRaw == kFastEmpty ? nullptr : fastRaw) !=
            (referenceRaw == kReferenceEmpty ? nullptr : referenceRaw) ||
        fastCount != referenceCount) {
        return where.str() + "getString differs";
    }

    if (jpar_findClosingBracket(p) != json::testing::findClosingBracket(p)) {
        return where.str() + "findClosingBracket differs";
    }
    for (const char* key : kKeys) {
        if (jpar_findMember(p, key) != json::testing::findMember(p, key)) {
            return where.str() + "findMember differs for key " + key;
        }
    }
    return std::string();
}

std::string compareFromEveryPosition(const char* text) {
    // Starting inside strings, numbers and escapes gives many malformed beginnings from one text.
    // The comparison comes before the test for the terminator, so the empty rest is compared as
    // well: "abc" gives four starting positions.
    for (const char* p = text;; ++p) {
        std::string difference = compareAt(text, p);
        if (!difference.empty()) return difference;
        if (*p == '\0') return std::string();
    }
}

TEST(JparEquivalence, AgreesWithSixWayDispatchOnTheTables) {
    // The tables have different element types, so their texts are first gathered into one list of
    // strings.
    std::vector<std::string> texts;
    for (const auto& c : json::testing::kValidateCases) texts.push_back(c.text);
    for (const auto& c : json::testing::kFindMemberCases) texts.push_back(c.text);
    for (const auto& c : json::testing::kClosingBracketCases) texts.push_back(c.text);
    for (const auto& c : json::testing::kDecodeCases) texts.push_back(c.json);
    for (const std::string& text : texts) {
        EXPECT_EQ(compareFromEveryPosition(text.c_str()), "") << "text: " << text;
    }
}

// The scanner reads digit runs, string bodies and runs of spaces sixteen
// bytes at a time while enough of the text is known to lie before its end,
// and byte by byte near the end. Runs of every length up to several blocks,
// ended by each kind of byte or by the end of the text, cross both paths.
TEST(JparEquivalence, AgreesOnRunsOfEveryLength) {
    struct Template {
        const char* before;
        char run;
        const char* after;
    };
    // Each row is a prefix, a byte to repeat and a suffix that ends the run. Bytes from 0x80 up
    // are negative where char is signed, so a signed comparison with 0x20 would mistake them for
    // control characters. In the last row the parity of the run matters: two backslashes form one
    // escape and the quote closes the string, while a single one escapes the quote and leaves the
    // string open.
    const Template templates[] = {
        {"[", '1', "]"},
        {"[0.", '5', "]"},
        {"[0.", '5', "e5,1]"},
        {"[0.", '5', "x]"},
        {"[-", '9', ".5]"},
        {"[1e", '2', "]"},
        {"[\"", 'a', "\"]"},
        {"[\"", 'a', "\\n\"]"},
        {"[\"", 'a', "\\x\"]"},
        {"[\"", 'a', "\t\"]"},
        {"[\"", 'a', "\x01\"]"},
        {"[\"", 'a', "\xff\"]"},
        {"[\"", '\x80', "\\u00e9\"]"},
        {"[\"", '\xa0', "\x1f\"]"},
        {"[\"", ' ', "\x7f\x9f\"]"},
        {"[", ' ', "1]"},
        {"[1", ' ', ",\t2]"},
        {"{\"a\"", ' ', ":1}"},
        {"[\"", '"', "]"},
        {"[\"", '\\', "\"]"},
    };
    for (const Template& t : templates) {
        // Lengths up to 40 cover two full sixteen-byte blocks and eight bytes more, so a run can
        // end at any place within a block.
        for (size_t n = 0; n <= 40; ++n) {
            std::string text = t.before + std::string(n, t.run) + t.after;
            // The bare text ends soon after the run. The 24 spaces and the further array put more
            // than half a block of readable bytes behind it, so the same run is also met farther
            // from the end.
            for (const std::string& padded :
                 {text, text + std::string(24, ' '), text + ",[1,2,3]"}) {
                EXPECT_EQ(compareFromEveryPosition(padded.c_str()), "") << "text: " << padded;
                // The same text cut short after every byte.
                for (size_t length = 0; length < padded.size(); ++length) {
                    std::string cut = padded.substr(0, length);
                    ASSERT_EQ(compareAt(cut.c_str(), cut.c_str()), "") << "text: " << cut;
                }
            }
        }
    }
}

// Long texts whose runs cross the points where the scanner measures how far
// the text reaches.
TEST(JparEquivalence, AgreesOnLongTexts) {
    std::string numbers = "[";
    std::string strings = "[";
    // The string lengths, the space runs and the escapes repeat every 37, 19 and 5 rounds. These
    // share no factor, so their combination would first recur after 3515 rounds, more than the
    // 3000 made here. The largest product, 2999 * 7919, is about 23.7 million and fits an int.
    for (int i = 0; i < 3000; ++i) {
        numbers += std::to_string(i * 7919 % 100003) + "." + std::string(i % 23, '3') + ", ";
        strings += "\"" + std::string(i % 37, 'x') + (i % 5 == 0 ? "\\u00e9" : "") + "\",\n" +
                   std::string(i % 19, ' ');
    }
    // The faulty copies must be taken before the good texts are closed. Their error then lies at
    // the very end, inside the still open array, and is reached only after everything before it
    // was scanned.
    std::string badNumbers = numbers + "1e]";
    std::string badStrings = strings + "\"\\q\"]";
    numbers += "0]";
    strings += "\"\"]";
    for (const std::string* text : {&numbers, &strings, &badNumbers, &badStrings}) {
        EXPECT_EQ(compareAt(text->c_str(), text->c_str()), "");
        // Cutting at each of the last 200 lengths moves the end of a long text byte by byte. The
        // subtraction is unsigned, so the texts must be longer than 200 bytes, which 3000 rounds
        // ensure.
        for (size_t length = text->size() - 200; length < text->size(); ++length) {
            std::string cut = text->substr(0, length);
            ASSERT_EQ(compareAt(cut.c_str(), cut.c_str()), "") << "length " << length;
        }
    }
    EXPECT_TRUE(jpar_validate(numbers.c_str(), nullptr));
    EXPECT_TRUE(jpar_validate(strings.c_str(), nullptr));
}

// Makes texts that are mostly JSON, with the near misses that the grammar's
// corners are made of, and then damages some of them.
class TextGenerator {
public:
    explicit TextGenerator(uint32_t seed) : random_(seed) {}

    std::string next() {
        std::string text;
        appendSpace(text);
        appendValue(text, 0);
        appendSpace(text);
        // A quarter of the texts skip damage outright, and the rest draw 0 to 3 damages, so 1/4 +
        // 3/4 * 1/4 = 7/16 stay as generated. The loop also stops at an empty text, because damage
        // needs a byte to pick.
        int damages = pick(4) == 0 ? 0 : static_cast<int>(pick(4));
        for (int i = 0; i < damages && !text.empty(); ++i) damage(text);
        return text;
    }

private:
    uint32_t pick(uint32_t count) {
        // Both bounds are inclusive, so pick(5) gives 0 to 4. The count must be at least 1, since
        // 0 - 1 would wrap to the largest value.
        return std::uniform_int_distribution<uint32_t>(0, count - 1)(random_);
    }

    template <size_t N>
    const char* pickFrom(const char* const (&choices)[N]) {
        return choices[pick(N)];
    }

    void appendSpace(std::string& text) {
        // The repeated empty entries make no space at all the outcome in three of nine draws.
        // Vertical tab and form feed are not JSON whitespace, so those two make a text invalid
        // when they fall between tokens.
        static const char* const kSpaces[] = {"", "", "", " ", "\t", "\r\n", "  ", "\v", "\f"};
        text += pickFrom(kSpaces);
    }

    void appendString(std::string& text) {
        // The two surrogate halves are separate pieces, so they turn up alone, reversed or as a
        // proper pair. The lone backslash escapes whatever follows it, which may be the closing
        // quote.
        static const char* const kPieces[] = {
            "a",       "path",    " ",       "\\n",      "\\\"",  "\\\\",    "\\/",
            "\\u0041", "\\uD83D", "\\uDE00", "\\u00e9",  "\\u12", "\\uZZZZ", "\\x",
            "\t",      "\x01",    "\x7f",    "\xc3\xa9", "\xff",  "{",       "]",
            ":",       ",",       "\\u0000", "\\",
        };
        text += '"';
        for (uint32_t n = pick(5); n > 0; --n) text += pickFrom(kPieces);
        // One string in twelve is left unclosed and swallows the text that follows, up to the next
        // unescaped quote.
        if (pick(12) != 0) text += '"';
    }

    void appendValue(std::string& text, int depth) {
        static const char* const kScalars[] = {
            "0",   "-1",   "12.5", "1e10",  "-0.0E-3",  "007",   "-",    "1.",           "-.5",
            "1e",  "1e+",  "2E",   ".5",    "+1",       "1.2.3", "true", "false",        "null",
            "tru", "fals", "nul",  "truex", "nullnull", "x",     "",     "\xef\xbb\xbf",
        };
        // From depth 6 on, just scalars and strings are chosen, which bounds the recursion at six
        // nested containers.
        uint32_t choice = depth >= 6 ? pick(2) : pick(5);
        if (choice == 0) {
            text += pickFrom(kScalars);
        } else if (choice == 1) {
            appendString(text);
        } else if (choice == 2 || choice == 3) {
            bool object = choice == 2;
            text += object ? '{' : '[';
            appendSpace(text);
            uint32_t count = pick(depth < 2 ? 5 : 3);
            for (uint32_t i = 0; i < count; ++i) {
                if (object) {
                    // One member name in ten is an arbitrary value, which may still happen to be a
                    // string.
                    if (pick(10) == 0) {
                        appendValue(text, depth + 1);
                    } else {
                        appendString(text);
                    }
                    appendSpace(text);
                    if (pick(15) != 0) text += ':';
                    appendSpace(text);
                }
                appendValue(text, depth + 1);
                appendSpace(text);
                // Commas belong between items, but one time in ten a trailing comma is attempted
                // after the last, and one separator in fifteen becomes a space.
                if (i + 1 < count || pick(10) == 0) text += pick(15) == 0 ? " " : ",";
                appendSpace(text);
            }
            if (pick(12) != 0)
                text += object ? (pick(20) == 0 ? ']' : '}') : (pick(20) == 0 ? '}' : ']');
        } else {
            // The opening and the closing part are drawn independently, so about half of these
            // wrappers do not match.
            text += pick(2) == 0 ? "{\"a\":" : "[";
            appendValue(text, depth + 1);
            text += pick(2) == 0 ? "}" : "]";
        }
    }

    void damage(std::string& text) {
        static const char kBytes[] = "{}[]\",:\\u0aeE.-+ tfnlrx\t\n\x01\x80";
        size_t at = pick(static_cast<uint32_t>(text.size()));
        // The array's size includes its terminating null, which is excluded here: a null byte
        // inside the text would end it early for the scanners.
        char byte = kBytes[pick(sizeof kBytes - 1)];
        switch (pick(4)) {
            case 0:
                text.erase(at, 1);
                break;
            case 1:
                text.insert(at, 1, byte);
                break;
            case 2:
                text[at] = byte;
                break;
            default:
                text.resize(at);
                break;
        }
    }

    std::mt19937 random_;
};

TEST(JparEquivalence, AgreesWithSixWayDispatchOnGeneratedTexts) {
    // The fixed seed makes a failure repeatable with the same standard library. The engine's
    // output is standardized, but the distribution's is not, so another library may generate other
    // texts.
    TextGenerator generator(20240611);
    int valid = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string text = generator.next();
        if (jpar_validate(text.c_str(), nullptr)) ++valid;
        std::string difference = compareFromEveryPosition(text.c_str());
        ASSERT_EQ(difference, "") << "text: " << text;
    }
    // The generator must produce both outcomes for the comparison to mean much.
    EXPECT_GT(valid, 300);
    EXPECT_LT(valid, 5700);
}

}  // namespace
