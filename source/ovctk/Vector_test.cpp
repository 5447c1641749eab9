/*
 * Checks the vector's growth steps, zero filling, appends from its own storage and behaviour on
 * failure, for both element types. Growth is reached through resize and append, as reserve is
 * private. The failure tests look at the recorded status and also at the elements or storage left
 * behind.
 */
#include "ovctk/Vector.h"

#include "err/Status.h"
#include "hostStatus.h"
#include "platformTesting.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::expectMemoryFull;
using testsupport::FailingHeap;
using testsupport::HostStatus;

namespace {

std::string contentOf(const ByteVector& v) { return std::string(v.begin(), v.end()); }

TEST(Vector, GrowsTo8ThenByHalfOrToWhatIsNeeded) {
    const struct {
        uint32_t count;
        // From 8 each growth adds half: 12, 18, 27. For 100 elements the next half step would give
        // only 40, so the request decides, and 101 then gives 150. The final step shrinks to 3 and
        // must keep the capacity.
        uint32_t capacity;
    } steps[] = {{1, 8}, {8, 8}, {9, 12}, {13, 18}, {19, 27}, {100, 100}, {101, 150}, {3, 150}};
    HostStatus status;
    WideVector wide;
    ByteVector bytes;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.count);
        wide.resize(step.count, status.get());
        EXPECT_EQ(wide.count(), step.count);
        EXPECT_EQ(wide.capacity(), step.capacity);
        // Bytes grow through append and shrink through resize, so both ways of growing are held to
        // the same capacities.
        if (bytes.count() < step.count) {
            const std::string more(step.count - bytes.count(), 'b');
            bytes.append(more.data(), more.data() + more.size(), status.get());
        } else {
            bytes.resize(step.count, status.get());
        }
        EXPECT_EQ(bytes.capacity(), step.capacity);
    }
    EXPECT_EQ(status.status.code, 0);
}

TEST(Vector, ResizeFillsNewElementsWithZerosAndShrinkingKeepsTheStorage) {
    HostStatus status;
    WideVector v;
    v.resize(4, status.get());
    for (uint32_t i = 0; i < 4; ++i) v.data()[i] = u'x';
    v.resize(2, status.get());
    EXPECT_EQ(v.capacity(), 8u);
    // Elements 2 and 3 still hold x from before the shrink, so growing within the capacity must
    // clear them instead of just raising the count.
    v.resize(5, status.get());
    EXPECT_EQ(std::u16string(v.begin(), v.end()), std::u16string(u"xx\0\0\0", 5));
}

TEST(Vector, AppendTakesARangeOfItsOwnStorage) {
    HostStatus status;
    ByteVector v;
    const char text[] = "abcdefgh";
    v.append(text, text + 8, status.get());
    ASSERT_EQ(v.capacity(), 8u);
    // The 14 elements needed exceed the 12 that growing by half would give.
    v.append(v.begin() + 2, v.end(), status.get());  // grows, so the range moves
    EXPECT_EQ(contentOf(v), "abcdefghcdefgh");
    EXPECT_EQ(status.status.code, 0);
}

// A vector without storage begins and ends at null: appending it, to a
// vector with or without storage, copies no element from the null pointer.
TEST(Vector, AppendsAnEmptyRangeThatIsNull) {
    HostStatus status;
    const ByteVector bare;
    ByteVector empty;
    // Nothing is needed, so nothing is allocated, and the vector stays without storage.
    empty.append(bare.begin(), bare.end(), status.get());
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.count(), 0u);

    ByteVector filled;
    const char ab[] = "ab";
    filled.append(ab, ab + 2, status.get());
    filled.append(bare.begin(), bare.end(), status.get());
    EXPECT_EQ(contentOf(filled), "ab");
    EXPECT_EQ(status.status.code, 0);
}

TEST(Vector, FailedGrowthRecordsMemoryFullAndKeepsTheElements) {
    HostStatus status;
    ByteVector v;
    const char digits[] = "123456789";
    v.append(digits, digits + 8, status.get());
    {
        FailingHeap heap(0);
        // Eight elements fill the first capacity exactly, so the ninth is the first to need the
        // heap again.
        v.append(digits + 8, digits + 9, status.get());
    }
    expectMemoryFull(status.status);
    EXPECT_EQ(contentOf(v), "12345678");

    HostStatus other;
    WideVector w;
    {
        FailingHeap heap(0);
        w.resize(1, other.get());
    }
    expectMemoryFull(other.status);
    EXPECT_EQ(w.data(), nullptr);
    EXPECT_EQ(w.count(), 0u);
}

TEST(Vector, CountsBeyondWhatCanBeAllocatedAreMemoryFull) {
    {
        HostStatus status;
        WideVector v;
        // One more than the largest count allowed, 0x7FFFFFFF; it is refused before any
        // allocation.
        v.resize(0x80000000u, status.get());
        expectMemoryFull(status.status);
        EXPECT_EQ(v.count(), 0u);
    }
    {
        HostStatus status;
        ByteVector v;
        const char base[] = "abc";
        v.append(base, base + 3, status.get());
        // 3 + 0xFFFFFFFD elements overflow the count; the range is never read.
        const char* far =
            reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(base) + 0xFFFFFFFDu);
        v.append(base, far, status.get());
        expectMemoryFull(status.status);
        EXPECT_EQ(contentOf(v), "abc");
    }
}

TEST(Vector, StatusHoldingAFailureStopsGrowth) {
    // A negative code counts as a failure as well. Both calls below would have to allocate, and
    // the earlier description must survive them.
    HostStatus status(-7, R"({"error_constant":"earlier"})");
    ByteVector v;
    const char ab[] = "ab";
    v.append(ab, ab + 2, status.get());
    v.resize(3, status.get());
    EXPECT_EQ(v.count(), 0u);
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(testsupport::descriptionOf(status.status), R"({"error_constant":"earlier"})");
}

}  // namespace
