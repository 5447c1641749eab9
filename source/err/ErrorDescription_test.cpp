/*
 * Writes members into the JSON descriptions of small host statuses and compares the exact text
 * left in their buffers. A test opens a writer on a status, hands the writer returned by one call
 * to the next, and reads the text back from the status. Buffer sizes and realloc callbacks are
 * varied to force growth, refusal or a broken layout; a member that finds no room shows as a null
 * position with the earlier text kept. The last tests cover beginFailure, which opens a
 * description for a new failure, and growDescription, the single growth step.
 */
#include "err/ErrorDescription.h"

#include "err/Status.h"
#include "hostStatus.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using testsupport::descriptionOf;
using testsupport::HostStatus;
using testsupport::layoutIsIntact;
using testsupport::setBuffer;

namespace {

// A host status holding text with plenty of room, so that nothing grows.
struct RoomyStatus : HostStatus {
    explicit RoomyStatus(const char* text, int32_t code = 0) : HostStatus(code) {
        // The longest text written through this is the 128 replacement characters of 3 bytes each,
        // 384 bytes plus a little JSON syntax, which still fits in 512.
        setBuffer(status, text, 512);
    }
};

// Checks that raw is written as written, both as a string value and as a key.
void expectWrittenAsValueAndKey(const std::string& raw, const std::string& written) {
    // raw is passed as a C string, so a case containing a NUL would be cut off there.
    RoomyStatus value("{}");
    addString(openWriter(value.get()), "k", raw.c_str());
    EXPECT_EQ(descriptionOf(value.status), "{\"k\":\"" + written + "\"}");

    RoomyStatus key("{}");
    addInt(openWriter(key.get()), raw.c_str(), 1);
    EXPECT_EQ(descriptionOf(key.status), "{\"" + written + "\":1}");
}

// The callbacks are plain functions without a context of their own, so they record into this
// shared list. It keeps its contents between tests; clear it just before the calls to be measured.
std::vector<uint32_t> requestedSizes;

// The exact host callback, recording the sizes it is asked for.
bool OVTRELON_CALL recordingReallocJson(Status* status, uint32_t size) {
    requestedSizes.push_back(size);
    return testsupport::exactReallocJson(status, size);
}

// Refuses every request, recording its size.
bool OVTRELON_CALL recordingRefusal(Status*, uint32_t size) {
    requestedSizes.push_back(size);
    return false;
}

// Answers true to every request but never changes the buffer: it breaks the
// promise that capacity reaches the size asked.
bool OVTRELON_CALL lyingReallocJson(Status*, uint32_t) { return true; }

TEST(DescriptionWriter, WorkedExampleAllocationFailure) {
    RoomyStatus s("{}");
    DescriptionWriter w = openWriter(s.get());
    w = addString(w, "error_constant", "ovplexerr_memoryFull");
    w = addLocation(w, SourceLocation{"ovctk/err/Allocator", 32, "ovtrelon"});
    ASSERT_NE(w.position, nullptr);
    EXPECT_EQ(descriptionOf(s.status),
              R"({"error_constant":"ovplexerr_memoryFull","file":"ovctk/err/Allocator",)"
              R"("line":32,"component":"ovtrelon"})");
    // The writer rests on the closing brace of the object it adds to, and the next member is
    // inserted before that brace.
    EXPECT_EQ(*w.position, '}');
    EXPECT_EQ(w.position[1], '\0');
}

TEST(DescriptionWriter, WorkedExampleNestingAndEscaping) {
    RoomyStatus s("{}");
    DescriptionWriter w = openWriter(s.get());
    w = addString(w, "error_constant", "ovplexerr_invalidParameter");
    w = addLocation(w, SourceLocation{"source\\ovtrelonmgr/ovtrelonmgr", 81, "ovtrelon"});
    w = openObject(w, "ovtrelon_debug");
    ASSERT_NE(w.position, nullptr);
    // openObject writes both braces of the new object at once, so position shows its brace and the
    // top level's. The text is complete JSON even before closeObject is called.
    EXPECT_EQ(std::string(w.position), "}}");
    w = addString(w, "ovtrelondll", "plugin dll path invalid");
    w = addString(w, "dllPath", "C:\\plugins\\lib.dll");
    const std::string expected =
        R"({"error_constant":"ovplexerr_invalidParameter","file":"source\\ovtrelonmgr/ovtrelonmgr",)"
        R"("line":81,"component":"ovtrelon","ovtrelon_debug":{"ovtrelondll":"plugin dll path invalid",)"
        R"("dllPath":"C:\\plugins\\lib.dll"}})";
    EXPECT_EQ(descriptionOf(s.status), expected);

    // Inside the nested object until it is closed, then in the top level.
    DescriptionWriter inner = addInt(w, "n", 5);
    EXPECT_EQ(descriptionOf(s.status), expected.substr(0, expected.size() - 2) + R"(,"n":5}})");
    // closeObject adds no text: it moves the writer from the inner brace to the outer one, so m
    // becomes a sibling of ovtrelon_debug.
    inner = addInt(closeObject(inner), "m", 6);
    EXPECT_EQ(descriptionOf(s.status),
              expected.substr(0, expected.size() - 2) + R"(,"n":5},"m":6})");
    EXPECT_TRUE(layoutIsIntact(s.status));
}

TEST(DescriptionWriter, WorkedExampleEscapedValue) {
    RoomyStatus s("{}");
    addString(openWriter(s.get()), "v", "say \"hi\"\n\x01\t");
    EXPECT_EQ(descriptionOf(s.status), R"({"v":"say \"hi\"\n\u0001\t"})");
}

TEST(DescriptionWriter, EscapesEveryByteClassInKeysAndValues) {
    struct Case {
        std::string raw;
        std::string escaped;
    };
    // Control characters without a short form take a four-digit escape with lowercase hex. 0x7F is
    // escaped too, though JSON would accept it raw, while the slash and well-formed multibyte
    // characters pass through. The empty case gives an empty value and an empty key, both of which
    // are written.
    const Case cases[] = {
        {"\x01", "\\u0001"},
        {"\x1F", "\\u001f"},
        {"\x0B", "\\u000b"},
        {"\x7F", "\\u007f"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b", "\\b"},
        {"\f", "\\f"},
        {"\n", "\\n"},
        {"\r", "\\r"},
        {"\t", "\\t"},
        {"/", "/"},
        {" ~az09", " ~az09"},
        {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        expectWrittenAsValueAndKey(c.raw, c.escaped);
    }
}

// Each maximal ill-formed subsequence becomes one U+FFFD, as Python's
// bytes.decode("utf-8", "replace") gives it; well-formed UTF-8 stays as it
// is, so that the description is always valid JSON.
TEST(DescriptionWriter, ReplacesIllFormedUtf8InKeysAndValues) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string raw;
        std::string written;
    };
    // The bytes run upwards, so a lead byte is followed by one that cannot continue it: 0xC2 meets
    // 0xC3, which is outside 0x80 to 0xBF. The 128 bytes therefore give 128 replacements.
    std::string high;
    for (int byte = 0x80; byte <= 0xFF; ++byte) high += static_cast<char>(byte);
    std::string highReplaced;
    for (int byte = 0x80; byte <= 0xFF; ++byte) highReplaced += r;
    // A sequence that is merely cut short counts once, as E2 82 does. When the second byte is
    // already outside what the lead byte allows, each byte counts alone: E0 80 AF (overlong) and
    // ED A0 80 (a surrogate) give three, F4 90 80 80 (above U+10FFFF) gives four. In the long case
    // F1 80 80, E1 80 and C2 give one each. Some literals are split because a following letter
    // such as a would be read as another hex digit of the escape.
    const Case cases[] = {
        {"\x80", r},
        {"\xFF", r},
        {"caf\xE9", "caf" + r},
        {"\xC0\xAE", r + r},
        {"\xC1\x9C", r + r},
        {"\xE2\x82", r},
        {"\xE2\x82x", r + "x"},
        {"\xE0\x80\xAF", r + r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"\xF0\x9F\x98"
         "a",
         r + "a"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF5\x80", r + r},
        {"\xEF\xBF\xBD", r},
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\"\xFF\n", "\\\"" + r + "\\n"},
        {high, highReplaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.raw));
        expectWrittenAsValueAndKey(c.raw, c.written);
    }
}

// A member with replacements is written whole or not at all.
TEST(DescriptionWriter, ReservesRoomForTheWholeReplacement) {
    // {"a":"\xEF\xBF\xBD"} is 11 bytes: with its terminator and the marker,
    // 13 bytes fit it exactly.
    HostStatus s(0, "{}", testsupport::refusingReallocJson);
    setBuffer(s.status, "{}", 13);
    EXPECT_NE(addString(openWriter(s.get()), "a", "\xFF").position, nullptr);
    EXPECT_EQ(descriptionOf(s.status), "{\"a\":\"\xEF\xBF\xBD\"}");
    EXPECT_TRUE(layoutIsIntact(s.status));

    // Four bytes is the least that holds the empty object with its terminator and marker. A writer
    // that reserved one byte for the raw 0xFF instead of three would find 11 bytes enough, so
    // capacities 11 and 12 expose that mistake.
    for (uint32_t capacity = 4; capacity < 13; ++capacity) {
        SCOPED_TRACE(capacity);
        HostStatus tight(0, "{}", testsupport::refusingReallocJson);
        setBuffer(tight.status, "{}", capacity);
        EXPECT_EQ(addString(openWriter(tight.get()), "a", "\xFF").position, nullptr);
        EXPECT_EQ(descriptionOf(tight.status), "{}");
        EXPECT_TRUE(layoutIsIntact(tight.status));
    }
}

TEST(DescriptionWriter, WritesACommaOnlyAfterAMemberAndKeepsHostWhitespace) {
    struct Case {
        const char* host;
        const char* result;
    };
    // The member goes directly before the closing brace, after the host's whitespace, so a comma
    // may follow a newline. An object holding only whitespace still counts as empty and gets no
    // comma. Braces inside strings and nested values must not be taken for the end of the object,
    // and text after that end is kept.
    const Case cases[] = {
        {"{}", R"({"a":"b"})"},
        {"{ }", R"({ "a":"b"})"},
        {"{\r\n\t }", "{\r\n\t \"a\":\"b\"}"},
        {R"({"x":1})", R"({"x":1,"a":"b"})"},
        {"{\"x\":1 \n}", "{\"x\":1 \n,\"a\":\"b\"}"},
        {R"({ "x" : { } })", R"({ "x" : { } ,"a":"b"})"},
        {R"({"x":"{"})", R"({"x":"{","a":"b"})"},
        {R"({"x":[1,{}]})", R"({"x":[1,{}],"a":"b"})"},
        {"{}trailing", R"({"a":"b"}trailing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        RoomyStatus s(c.host);
        EXPECT_NE(addString(openWriter(s.get()), "a", "b").position, nullptr);
        EXPECT_EQ(descriptionOf(s.status), c.result);
        EXPECT_TRUE(layoutIsIntact(s.status));
    }
}

TEST(DescriptionWriter, KeepsCallOrderAndRepeatedKeys) {
    RoomyStatus s("{}");
    DescriptionWriter w = openWriter(s.get());
    w = addString(w, "b", "1");
    w = addString(w, "a", "2");
    w = addString(w, "b", "3");
    EXPECT_EQ(descriptionOf(s.status), R"({"b":"1","a":"2","b":"3"})");
}

TEST(DescriptionWriter, WritesNumbersInPlainDecimal) {
    struct Case {
        bool isSigned;
        int64_t value;
        const char* digits;
    };
    // int64_t holds both ranges, and the call narrows to the type under test. The magnitude of the
    // lowest int32_t does not fit that type, and 4294967295 would come out as -1 if it were
    // printed as signed.
    const Case cases[] = {
        {true, 0, "0"},
        {true, -1, "-1"},
        {true, 2147483647, "2147483647"},
        {true, -2147483647 - 1, "-2147483648"},
        {false, 0, "0"},
        {false, 4294967295u, "4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        RoomyStatus s("{}");
        DescriptionWriter w = openWriter(s.get());
        if (c.isSigned) {
            addInt(w, "n", static_cast<int32_t>(c.value));
        } else {
            addUnsigned(w, "n", static_cast<uint32_t>(c.value));
        }
        EXPECT_EQ(descriptionOf(s.status), std::string("{\"n\":") + c.digits + "}");
    }
}

TEST(DescriptionWriter, GrowsByTwiceTheCapacityMinusTwoUntilTheMemberFits) {
    HostStatus s(0, "{}", recordingReallocJson);
    ASSERT_EQ(s.status.capacity, 4u);
    requestedSizes.clear();
    DescriptionWriter w = addString(openWriter(s.get()), "a", "b");
    // The steps are 2*4-2=6, 2*6-2=10 and 2*10-2=18. The text needs 9 bytes plus terminator and
    // marker, 11 in all, so 10 is one short and 18 is the first to fit.
    EXPECT_EQ(requestedSizes, (std::vector<uint32_t>{6, 10, 18}));
    EXPECT_EQ(s.status.capacity, 18u);
    EXPECT_EQ(descriptionOf(s.status), R"({"a":"b"})");
    EXPECT_TRUE(layoutIsIntact(s.status));
    ASSERT_NE(w.position, nullptr);
    EXPECT_EQ(w.position, s.status.json + 8);  // the brace in the moved buffer
}

TEST(DescriptionWriter, FillsTheBufferToItsLastFreeByte) {
    // {"a":"b"} is 9 bytes: with its terminator and the marker, 11 bytes fit
    // it exactly.
    HostStatus s(0, "{}", testsupport::refusingReallocJson);
    setBuffer(s.status, "{}", 11);
    EXPECT_NE(addString(openWriter(s.get()), "a", "b").position, nullptr);
    EXPECT_EQ(descriptionOf(s.status), R"({"a":"b"})");
    EXPECT_TRUE(layoutIsIntact(s.status));

    HostStatus tight(0, "{}", testsupport::refusingReallocJson);
    setBuffer(tight.status, "{}", 10);
    EXPECT_EQ(addString(openWriter(tight.get()), "a", "b").position, nullptr);
    EXPECT_EQ(descriptionOf(tight.status), "{}");
}

TEST(DescriptionWriter, GrowsThroughTheDefaultCallback) {
    Status s;
    initStatus(&s);
    const std::string value(700, 'x');
    DescriptionWriter w = openWriter(&s);
    EXPECT_EQ(s.capacity, 512u);
    w = addString(w, "v", value.c_str());
    // The first member makes 708 bytes of text, 710 with terminator and marker. One step asks for
    // 2*512-2=1022, so a capacity of 1024 means that the default callback gave more than was
    // asked.
    EXPECT_EQ(s.capacity, 1024u);
    w = addInt(w, "n", 1);
    EXPECT_NE(w.position, nullptr);
    EXPECT_EQ(descriptionOf(s), "{\"v\":\"" + value + "\",\"n\":1}");
    EXPECT_TRUE(layoutIsIntact(s));
    releaseStatus(&s);
}

TEST(DescriptionWriter, DropsEverythingAfterTheFirstMemberThatFindsNoRoom) {
    // Room for {"a":"1","b":"2"} (17 bytes) and nothing more.
    HostStatus s(0, "{}", testsupport::refusingReallocJson);
    setBuffer(s.status, "{}", 19);
    DescriptionWriter w = openWriter(s.get());
    w = addString(w, "a", "1");
    w = addString(w, "b", "2");
    ASSERT_NE(w.position, nullptr);
    w = addString(w, "c", "3");
    EXPECT_EQ(w.position, nullptr);
    // A null writer passes through nesting, adding and closing unchanged, so a caller can chain
    // calls and check the position once at the end.
    w = closeObject(addInt(openObject(w, "o"), "", 1));
    EXPECT_EQ(w.position, nullptr);
    EXPECT_EQ(descriptionOf(s.status), R"({"a":"1","b":"2"})");
    EXPECT_TRUE(layoutIsIntact(s.status));
}

TEST(DescriptionWriter, TreatsACallbackThatGivesTooLittleAsARefusal) {
    // The true answer leaves capacity at 4, below the 6 asked for, so the writer has to check the
    // status after the call.
    HostStatus s(0, "{}", lyingReallocJson);
    DescriptionWriter w = addString(openWriter(s.get()), "a", "b");
    EXPECT_EQ(w.position, nullptr);
    EXPECT_EQ(descriptionOf(s.status), "{}");
    EXPECT_TRUE(layoutIsIntact(s.status));

    HostStatus empty(0, nullptr, lyingReallocJson);
    EXPECT_EQ(openWriter(empty.get()).position, nullptr);
    EXPECT_EQ(empty.status.json, nullptr);
}

// Callbacks that answer true but break the buffer's promises in ways the
// writer can see.
bool OVTRELON_CALL withoutEndMarker(Status* status, uint32_t size) {
    const bool granted = testsupport::exactReallocJson(status, size);
    // The end marker sits in the last byte of the capacity; clearing it leaves the size right but
    // the layout broken.
    if (granted && status->json != nullptr) status->json[status->capacity - 1] = 0;
    return granted;
}

bool OVTRELON_CALL withoutBuffer(Status* status, uint32_t size) {
    // This needs a buffer from the malloc family. For a status without a buffer it frees null,
    // which does nothing.
    std::free(status->json);
    status->json = nullptr;
    status->capacity = size;
    return true;
}

bool OVTRELON_CALL withTooLittle(Status* status, uint32_t size) {
    return testsupport::exactReallocJson(status, size - 1);
}

TEST(DescriptionWriter, TreatsAGrowthThatBreaksTheLayoutAsARefusal) {
    const struct {
        const char* what;
        ReallocJson callback;
    } cases[] = {
        {"no end marker", withoutEndMarker},
        {"no buffer", withoutBuffer},
        {"less than asked", withTooLittle},
        {"nothing at all", lyingReallocJson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Growth of a buffer that holds a text.
        HostStatus s(0, "{}", c.callback);
        DescriptionWriter w = openWriter(s.get());
        ASSERT_NE(w.position, nullptr);
        // A value of 100 characters cannot fit in 4 bytes, so growth is certain to be requested.
        // The temporary string lives until the full expression ends, which keeps its characters
        // valid during the call.
        EXPECT_EQ(addString(w, "a", std::string(100, 'b').c_str()).position, nullptr);
        // withoutBuffer leaves no text to compare; with the other callbacks the old object must
        // survive the failed growth.
        if (s.status.json != nullptr) {
            EXPECT_EQ(std::string(s.status.json), "{}");
        }
        // The first buffer of a status without one.
        HostStatus empty(0, nullptr, c.callback);
        EXPECT_EQ(openWriter(empty.get()).position, nullptr);
    }
}

TEST(DescriptionWriter, WritesNothingWithoutAUsableObject) {
    // The object must start at the first byte, so even a leading space rules the text out. A
    // trailing comma or a missing value does so too: finding a closing brace is not enough.
    const char* texts[] = {"not json", "[]", "[1]", " {}", "{", R"({"a":1,})", R"({"a":)", ""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        RoomyStatus s(text);
        DescriptionWriter w = openWriter(s.get());
        EXPECT_EQ(w.position, nullptr);
        addString(w, "a", "b");
        EXPECT_EQ(descriptionOf(s.status), text);
    }
}

TEST(DescriptionWriter, OpensOnAStatusWithoutABuffer) {
    HostStatus host;
    DescriptionWriter w = addInt(openWriter(host.get()), "n", 1);
    EXPECT_NE(w.position, nullptr);
    // The 7 bytes of text with terminator and marker need 9, and growing from 6 gives 2*6-2=10.
    EXPECT_EQ(host.status.capacity, 10u);
    EXPECT_EQ(descriptionOf(host.status), R"({"n":1})");

    for (ReallocJson callback : {ReallocJson{nullptr}, testsupport::refusingReallocJson}) {
        HostStatus none(0, nullptr, callback);
        EXPECT_EQ(addInt(openWriter(none.get()), "n", 1).position, nullptr);
        EXPECT_EQ(none.status.json, nullptr);
    }
}

TEST(DescriptionWriter, CloseObjectLeavesOnlyANestedObject) {
    RoomyStatus s("{}");
    DescriptionWriter w = openWriter(s.get());
    // Nothing encloses the top-level object, so closing it gives a null writer. That result is not
    // stored, and w stays usable below.
    EXPECT_EQ(closeObject(w).position, nullptr);
    w = closeObject(openObject(openObject(w, "a"), "b"));
    w = addInt(w, "n", 1);
    w = addInt(closeObject(w), "m", 2);
    EXPECT_NE(w.position, nullptr);
    EXPECT_EQ(descriptionOf(s.status), R"({"a":{"b":{},"n":1},"m":2})");
}

TEST(BeginFailure, RecordsTheCodeAndOpensTheDescription) {
    struct Case {
        int32_t code;
        const char* text;
        int32_t expectedCode;
        const char* expectedText;
    };
    const char* opened = R"({"error_constant":"ovplexerr_invalidParameter","file":"here","line":7,)"
                         R"("component":"ovtrelon","x":1})";
    // A code of 0 or a positive warning gives way, and its text is replaced. A negative code is an
    // earlier failure: it stays with its text, and the member x is dropped.
    const Case cases[] = {
        {0, nullptr, ovplexerr_invalidParameter, opened},
        {0, R"({"old":1})", ovplexerr_invalidParameter, opened},
        {4, R"({"warning":1})", ovplexerr_invalidParameter, opened},
        {-7, R"({"first":1})", -7, R"({"first":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        HostStatus s(c.code, c.text);
        DescriptionWriter w = err::beginFailure(s.get(), overr::kInvalidParameter,
                                                SourceLocation{"here", 7, err::kOvtrelonComponent});
        addInt(w, "x", 1);
        EXPECT_EQ(s.status.code, c.expectedCode);
        EXPECT_EQ(descriptionOf(s.status), c.expectedText);
    }

    // A 3-byte host text that cannot be reset is no object: the code is set
    // and nothing is written.
    HostStatus small(0, "x", testsupport::refusingReallocJson);
    addInt(err::beginFailure(small.get(), overr::kInvalidParameter, OVERR_HERE("here")), "x", 1);
    EXPECT_EQ(small.status.code, ovplexerr_invalidParameter);
    EXPECT_EQ(descriptionOf(small.status), "x");
}

TEST(BeginFailure, LocationMacroTakesTheLineItIsWrittenOn) {
    // Both must stay on one source line, because the macro's line is compared with this __LINE__.
    const std::pair<SourceLocation, int> here{OVERR_HERE("some/file"), __LINE__};
    EXPECT_EQ(here.first.line, here.second);
    EXPECT_STREQ(here.first.file, "some/file");
    EXPECT_STREQ(here.first.component, "ovtrelon");
}

}  // namespace

namespace {

// A capacity of 2 would ask for 2*2-2=2, which is no growth, so 3 is the smallest that asks, for
// 4. At the top, 0x40000000 asks for 0x7FFFFFFE, while 0x40000001 would ask for 0x80000000, beyond
// the largest int32_t, and is refused.
TEST(GrowDescription, AsksForTwiceTheCapacityMinusTwoWithinItsBounds) {
    struct Case {
        uint32_t capacity;
        bool asks;
    };
    // The buffer is 4 bytes whatever capacity claims: growth is refused or
    // asked for before the buffer is read.
    for (const Case c :
         {Case{2, false}, {3, true}, {4, true}, {0x40000000u, true}, {0x40000001u, false}}) {
        SCOPED_TRACE(c.capacity);
        char buffer[4] = {'{', '}', '\0', 'J'};
        Status s{0, c.capacity, recordingRefusal, buffer};
        requestedSizes.clear();
        // The result is null whether the callback refused or was not called, so the recorded sizes
        // tell the two apart.
        EXPECT_EQ(growDescription(buffer + 1, &s), nullptr);
        EXPECT_EQ(requestedSizes,
                  c.asks ? std::vector<uint32_t>{2 * c.capacity - 2} : std::vector<uint32_t>{});
    }
}

}  // namespace
