#include "ovctk/WideString.h"

#include "err/Status.h"
#include "hostStatus.h"
#include "platformTesting.h"

#include <gtest/gtest.h>
#include <string>

using testsupport::expectMemoryFull;
using testsupport::FailingHeap;
using testsupport::HostStatus;

// Sets a string's fields directly, to reach lengths no test can allocate.
struct WideStringTestAccess {
    static void set(WideString& s, char16_t* data, uint32_t capacity, uint32_t length) {
        s.data_ = data;
        s.capacity_ = capacity;
        s.length_ = length;
    }
};

namespace {

std::u16string contentOf(const WideString& s) { return std::u16string(s.c_str(), s.length()); }

TEST(WideString, WithoutStorageReadsAsEmptyText) {
    WideString s;
    EXPECT_EQ(s.data(), nullptr);
    ASSERT_NE(s.c_str(), nullptr);
    EXPECT_EQ(s.c_str()[0], 0);
    EXPECT_EQ(s.length(), 0u);
}

TEST(WideString, GrowsTo127ThenByHalfAndKeepsItsTerminator) {
    HostStatus status;
    WideString s;
    const struct {
        uint32_t length;
        uint32_t capacity;
    } steps[] = {{1, 127}, {127, 127}, {128, 190}, {190, 190}, {191, 285}, {286, 427}};
    uint32_t length = 0;
    for (const auto& step : steps) {
        while (length < step.length)
            s.append(static_cast<char16_t>(u'a' + length++ % 26), status.get());
        SCOPED_TRACE(step.length);
        EXPECT_EQ(s.length(), step.length);
        EXPECT_EQ(s.capacity(), step.capacity);
        EXPECT_EQ(s.c_str()[s.length()], 0);
        EXPECT_EQ(s.c_str()[s.length() - 1], static_cast<char16_t>(u'a' + (step.length - 1) % 26));
    }
    EXPECT_EQ(status.status.code, 0);
}

TEST(WideString, FailedGrowthRecordsMemoryFullAndKeepsTheText) {
    for (unsigned allowed : {0u, 1u}) {
        SCOPED_TRACE(allowed);
        HostStatus status;
        WideString s;
        {
            FailingHeap heap(allowed);
            for (int i = 0; i < 200; ++i) s.append(u'x', status.get());
        }
        expectMemoryFull(status.status);
        EXPECT_EQ(contentOf(s), std::u16string(allowed == 0 ? 0 : 127, u'x'));
        EXPECT_EQ(s.c_str()[s.length()], 0);
    }
}

TEST(WideString, StatusHoldingAFailureChangesNothing) {
    HostStatus status(-7, R"({"error_constant":"earlier"})");
    WideString s;
    s.append(u'a', status.get());
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(testsupport::descriptionOf(status.status), R"({"error_constant":"earlier"})");

    HostStatus fine;
    s.append(u'a', fine.get());
    s.append(u'b', status.get());  // room enough, but the status forbids it
    EXPECT_EQ(contentOf(s), u"a");
}

TEST(WideString, LengthsBeyondWhatCanBeAllocatedAreMemoryFull) {
    char16_t storage[2] = {u'z', 0};
    const struct {
        uint32_t capacity;
        uint32_t length;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu},  // the length would overflow
        {0x7FFFFFFEu, 0x7FFFFFFEu},  // more than 0x7FFFFFFF units
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        HostStatus status;
        WideString s;
        WideStringTestAccess::set(s, storage, c.capacity, c.length);
        s.append(u'a', status.get());
        expectMemoryFull(status.status);
        EXPECT_EQ(s.length(), c.length);
        EXPECT_EQ(s.capacity(), c.capacity);
        EXPECT_EQ(storage[0], u'z');
        WideStringTestAccess::set(s, nullptr, 0, 0);
    }
}

}  // namespace
