#include "err/Status.h"

#include "hostStatus.h"
#include "platformTesting.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using testsupport::descriptionOf;
using testsupport::HostStatus;
using testsupport::layoutIsIntact;
using testsupport::SystemStatus;

namespace {

TEST(DefaultReallocJson, GrowsToAtLeast512ThenPowersOfTwo) {
    struct Case {
        uint32_t request;
        uint32_t capacity;
    };
    for (const Case c : {Case{1, 512},
                         {4, 512},
                         {512, 512},
                         {513, 1024},
                         {1024, 1024},
                         {1025, 2048},
                         {70000, 131072}}) {
        SCOPED_TRACE(c.request);
        SystemStatus s;
        ASSERT_TRUE(defaultReallocJson(&s.status, c.request));
        EXPECT_EQ(s.status.capacity, c.capacity);
        EXPECT_EQ(descriptionOf(s.status), "{}");
        EXPECT_TRUE(layoutIsIntact(s.status));
    }
}

TEST(DefaultReallocJson, KeepsTextWhenGrowingAndNeverShrinks) {
    SystemStatus s(0, "{\"a\":1}");
    ASSERT_EQ(s.status.capacity, 512u);
    char* first = s.status.json;
    EXPECT_TRUE(defaultReallocJson(&s.status, 100));
    EXPECT_EQ(s.status.json, first);
    EXPECT_EQ(s.status.capacity, 512u);

    ASSERT_TRUE(defaultReallocJson(&s.status, 600));
    EXPECT_EQ(s.status.capacity, 1024u);
    EXPECT_EQ(descriptionOf(s.status), "{\"a\":1}");
    EXPECT_TRUE(layoutIsIntact(s.status));
}

TEST(DefaultReallocJson, RefusesSizesAbove2GiBAndReleasesOnZero) {
    SystemStatus s(0, "{}");
    char* before = s.status.json;
    EXPECT_FALSE(defaultReallocJson(&s.status, 0x80000000u));
    EXPECT_FALSE(defaultReallocJson(&s.status, 0xFFFFFFFFu));
    EXPECT_EQ(s.status.json, before);
    EXPECT_EQ(s.status.capacity, 512u);

    EXPECT_TRUE(defaultReallocJson(&s.status, 0));
    EXPECT_EQ(s.status.json, nullptr);
    EXPECT_EQ(s.status.capacity, 0u);
    EXPECT_TRUE(defaultReallocJson(&s.status, 0));  // nothing left to release
}

TEST(LayOutDescription, PlacesTextZeroFillAndEndMarker) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_TRUE(layOutDescription(buffer, 8, "{}"));
    EXPECT_EQ(std::string(buffer, 8), std::string("{}\0\0\0\0\0J", 8));

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_FALSE(layOutDescription(buffer, 8, "1234567"));
    EXPECT_EQ(std::string(buffer, 8), "########");

    ASSERT_TRUE(layOutDescription(buffer, 8, "123456"));
    EXPECT_EQ(std::string(buffer, 8), std::string("123456\0J", 8));
}

TEST(StatusLifecycle, InitAndReleaseWithoutBufferNeverCallTheCallback) {
    Status s;
    initStatus(&s);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_EQ(s.json, nullptr);
    EXPECT_EQ(s.reallocJson, &defaultReallocJson);
    s.reallocJson = testsupport::exactReallocJson;
    const unsigned calls = testsupport::exactReallocCalls;
    releaseStatus(&s);
    resetDescription(&s);
    EXPECT_EQ(testsupport::exactReallocCalls, calls);
    EXPECT_EQ(s.json, nullptr);
}

TEST(StatusLifecycle, ResetGrowsATooSmallBufferOrKeepsTheOldText) {
    HostStatus grows(0, "{");  // 3 bytes: too small for "{}"
    resetDescription(grows.get());
    EXPECT_EQ(descriptionOf(grows.status), "{}");
    EXPECT_GE(grows.status.capacity, 4u);

    HostStatus refuses(0, "{", testsupport::refusingReallocJson);
    resetDescription(refuses.get());
    EXPECT_EQ(descriptionOf(refuses.status), "{");

    HostStatus nullCallback(0, "{\"x\":1}", nullptr);
    resetDescription(nullCallback.get());
    EXPECT_EQ(descriptionOf(nullCallback.status), "{}");
}

TEST(RecordFailure, FirstFailureWins) {
    struct Case {
        int32_t before;
        bool recorded;
        int32_t after;
        const char* text;
    };
    for (const Case c : {Case{0, true, -52006, "{}"},
                         {3, true, -52006, "{}"},
                         {-52005, false, -52005, "{\"kept\":1}"}}) {
        SCOPED_TRACE(c.before);
        SystemStatus s(c.before, "{\"kept\":1}");
        EXPECT_EQ(recordFailure(&s.status, -52006), c.recorded);
        EXPECT_EQ(s.status.code, c.after);
        EXPECT_EQ(descriptionOf(s.status), c.text);
    }
}

// Which combinations of codes carry over, for both ways of carrying.
TEST(TakeAndMergeStatus, DestinationTakesOnlyWhatTheRulesAllow) {
    struct Case {
        int32_t destination;
        int32_t source;
        bool taken;
    };
    const Case cases[] = {
        {0, 0, false},      {0, 7, true},       {0, -52006, true},
        {3, 0, false},      {3, 7, false},      {3, -52006, true},
        {-52005, 0, false}, {-52005, 7, false}, {-52005, -52006, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.destination << " <- " << c.source);
        {
            SystemStatus destination(c.destination, "{\"d\":1}");
            SystemStatus source(c.source, "{\"s\":1}");
            EXPECT_EQ(takeStatus(&destination.status, &source.status), c.taken);
            EXPECT_EQ(destination.status.code, c.taken ? c.source : c.destination);
            EXPECT_EQ(descriptionOf(destination.status), c.taken ? "{\"s\":1}" : "{\"d\":1}");
        }
        {
            HostStatus destination(c.destination, "{\"d\":1}");
            SystemStatus source(c.source, "{\"s\":1}");
            EXPECT_EQ(mergeStatus(destination.get(), &source.status), c.taken);
            EXPECT_EQ(destination.status.code, c.taken ? c.source : c.destination);
            EXPECT_EQ(descriptionOf(destination.status), c.taken ? "{\"s\":1}" : "{\"d\":1}");
            EXPECT_EQ(descriptionOf(source.status), "{\"s\":1}");
        }
    }
}

TEST(TakeStatus, MovesTheBufferWhenBothShareTheCallback) {
    SystemStatus destination;
    SystemStatus source(-52000, "{\"e\":2}");
    char* buffer = source.status.json;
    ASSERT_TRUE(takeStatus(&destination.status, &source.status));
    EXPECT_EQ(destination.status.json, buffer);
    EXPECT_EQ(destination.status.capacity, 512u);
    EXPECT_EQ(source.status.json, nullptr);
    EXPECT_EQ(source.status.capacity, 0u);
    EXPECT_EQ(source.status.code, -52000);
}

TEST(TakeStatus, CopiesThroughADifferentCallback) {
    struct Case {
        ReallocJson callback;
        const char* initial;  // the host's buffer before, or null
        const char* expected;
        uint32_t capacity;
    };
    const Case cases[] = {
        // Enlarged to exactly text length + 2.
        {testsupport::exactReallocJson, nullptr, "{\"e\":2}", 9},
        {testsupport::exactReallocJson, "{\"long enough already\":1}", "{\"e\":2}", 27},
        // A host that refuses keeps no buffer, or the "{}" of its reset.
        {testsupport::refusingReallocJson, nullptr, "(null)", 0},
        {testsupport::refusingReallocJson, "{\"a\"}", "{}", 7},
        {nullptr, "{\"a\"}", "{}", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        HostStatus destination(0, c.initial, c.callback);
        SystemStatus source(-52000, "{\"e\":2}");
        ASSERT_TRUE(takeStatus(destination.get(), &source.status));
        EXPECT_EQ(destination.status.code, -52000);
        EXPECT_EQ(descriptionOf(destination.status), c.expected);
        EXPECT_EQ(destination.status.capacity, c.capacity);
        EXPECT_TRUE(layoutIsIntact(destination.status));
        EXPECT_EQ(descriptionOf(source.status), "{\"e\":2}");
    }
}

// A plug-in's own description is its own: copied byte for byte, even where
// it is not UTF-8 (only the library's writer replaces ill-formed bytes).
TEST(TakeAndMergeStatus, CopyAPluginsDescriptionUnchanged) {
    const char* const text = "{\"e\":\"\xFF\xC0\xAE\xED\xA0\x80\"}";
    SystemStatus source(-52005, text);
    HostStatus merged;
    ASSERT_TRUE(mergeStatus(merged.get(), &source.status));
    EXPECT_EQ(descriptionOf(merged.status), text);
    HostStatus taken;
    ASSERT_TRUE(takeStatus(taken.get(), &source.status));
    EXPECT_EQ(descriptionOf(taken.status), text);
}

TEST(TakeStatus, SourceWithoutBufferGivesAnEmptyObject) {
    HostStatus destination(0, "{\"old\":1}");
    Status source;
    initStatus(&source);
    source.code = -52005;
    ASSERT_TRUE(takeStatus(destination.get(), &source));
    EXPECT_EQ(descriptionOf(destination.status), "{}");

    HostStatus merged(0, "{\"old\":1}");
    ASSERT_TRUE(mergeStatus(merged.get(), &source));
    EXPECT_EQ(descriptionOf(merged.status), "{}");
}

TEST(TakeStatus, SameCallbackMovesEvenAnAbsentBuffer) {
    SystemStatus destination(0, "{\"old\":1}");
    Status source;
    initStatus(&source);
    source.code = -52005;
    ASSERT_TRUE(takeStatus(&destination.status, &source));
    EXPECT_EQ(destination.status.json, nullptr);
    EXPECT_EQ(destination.status.code, -52005);
}

TEST(DefaultReallocJson, ToleratesAPluginThatOverwroteTheTerminator) {
    SystemStatus s(0, "{}");
    std::memset(s.status.json, 'x', s.status.capacity);
    ASSERT_TRUE(defaultReallocJson(&s.status, 600));
    EXPECT_EQ(std::strlen(s.status.json), 511u);
    EXPECT_TRUE(layoutIsIntact(s.status));
}

}  // namespace
