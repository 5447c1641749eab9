/*
 * Checks the growth, overlap handling and failure reporting of StatusString, along with
 * allocateOrReport and recordMemoryFull beneath it. Ordinary tests pass one status through a
 * series of operations and may look at its code once at the end. The failure tests first build a
 * string with a working status, then run operations against a status that already fails, a heap
 * that refuses allocations or a length that cannot exist. They then compare the content, and often
 * the storage pointer and capacity too, with what was there before. Descriptions are compared as
 * whole JSON texts, so member order and wording count.
 */
#include "ovctk/StatusString.h"

#include "err/Status.h"
#include "hostStatus.h"
#include "ovctk/err/Allocator.h"
#include "platformTesting.h"
#include "sourceLines.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::descriptionOf;
using testsupport::FailingHeap;
using testsupport::HostStatus;
using testsupport::SystemStatus;

namespace {

// Built from the length rather than up to the first zero, so zero bytes in the content take part
// in comparisons. It also works without storage, because c_str() then gives an empty text.
std::string contentOf(const StatusString& s) { return std::string(s.c_str(), s.length()); }

// The JSON that a failed allocation must leave in a status. The line number is looked up in the
// source text of Allocator.cpp at run time, so edits that shift the reporting line there do not
// break the tests; the OVERR_HERE( marker must stay findable.
std::string memoryFullDescription() {
    const int line = testsupport::lineContaining("ovctk/err/Allocator.cpp", "OVERR_HERE(");
    EXPECT_GT(line, 0);
    return R"({"error_constant":"ovplexerr_memoryFull","file":"ovctk/err/Allocator","line":)" +
           std::to_string(line) + R"(,"component":"ovtrelon"})";
}

// A range of count bytes that is never read: the operations refuse it
// before touching its bytes.
const char* pastEnd(const char* first, uint32_t count) {
    // The sum is made on an integer because pointer arithmetic beyond the end of an array is
    // undefined.
    return reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(first) + count);
}

// Each reader has to cope with the null storage pointer, find included, which must report no
// position instead of searching.
TEST(StatusString, StartsWithoutStorageAndReadsAsEmpty) {
    StatusString s;
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.find('a', 0), StatusString::kNoPosition);
}

TEST(StatusString, ConstructionAlwaysAllocatesItsFirst128Bytes) {
    SystemStatus status;
    const char text[] = "abc";
    // An empty range still allocates, unlike default construction. The capacity of 127 leaves out
    // the terminator, which takes the 128th byte.
    StatusString empty(text, text, status.get());
    ASSERT_NE(empty.data(), nullptr);
    EXPECT_EQ(empty.capacity(), 127u);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(empty.data()[0], '\0');

    StatusString counted(text, 3, status.get());
    EXPECT_EQ(contentOf(counted), "abc");
    EXPECT_EQ(counted.data()[3], '\0');
    EXPECT_EQ(status.status.code, 0);
}

// Each step adds half the capacity, rounded down: 127 + 63 = 190, 190 + 95 = 285, and so on up to
// 960 + 480 = 1440. The loop runs 961 times because the 961st byte is the first that does not fit
// in 960.
TEST(StatusString, GrowsToTheFirstCapacityThenByHalf) {
    SystemStatus status;
    StatusString s;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 961; ++i) {
        s.append('x', status.get());
        // Records a capacity when it changes, so the vector holds one entry for each growth.
        if (capacities.empty() || capacities.back() != s.capacity()) {
            capacities.push_back(s.capacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{127, 190, 285, 427, 640, 960, 1440}));
    EXPECT_EQ(contentOf(s), std::string(961, 'x'));

    // A request above one and a half times is served exactly.
    const std::string bytes(200, 'y');
    StatusString big;
    big.append(bytes.data(), bytes.data() + bytes.size(), status.get());
    EXPECT_EQ(big.capacity(), 200u);
    // The string is exactly full at 200, so one more byte forces growth; half as much again gives
    // 300, which is more than the 201 needed.
    big.append('z', status.get());
    EXPECT_EQ(big.capacity(), 300u);
    EXPECT_EQ(contentOf(big), bytes + "z");
}

TEST(StatusString, ReserveAllocatesOnlyWhenNeeded) {
    SystemStatus status;
    StatusString s;
    // Even a request for no bytes gives a bare string its first storage.
    s.reserve(0, status.get());
    EXPECT_EQ(s.capacity(), 127u);
    const char* storage = s.data();
    // The full capacity is available to content without a move, because the terminator is not
    // counted in it.
    s.reserve(127, status.get());
    EXPECT_EQ(s.data(), storage);
    s.reserve(1000, status.get());
    EXPECT_EQ(s.capacity(), 1000u);
    // Moving to larger storage must carry the terminator along even when there is no content to
    // copy.
    EXPECT_EQ(s.data()[0], '\0');
}

TEST(StatusString, KeepsZeroBytesAsContent) {
    SystemStatus status;
    const char bytes[] = {'a', '\0', 'b'};
    StatusString s(bytes, 3, status.get());
    // The added byte looks just like the terminator, yet it must raise the length from 3 to 4.
    s.append('\0', status.get());
    EXPECT_EQ(contentOf(s), std::string("a\0b\0", 4));
    EXPECT_EQ(s.find('b', 0), 2u);
    // Starting at 2 passes over the zero at index 1 and finds the one at index 3, which is
    // content; the terminator sits at index 4.
    EXPECT_EQ(s.find('\0', 2), 3u);
}

// The source range points into the storage being changed, so an operation must neither overwrite
// bytes it has still to read nor read through a pointer into storage it has released.
TEST(StatusString, WorksOnRangesInsideItsOwnStorage) {
    SystemStatus status;
    StatusString s("abc", 3, status.get());
    s.append(s.data(), s.data() + s.length(), status.get());
    EXPECT_EQ(contentOf(s), "abcabc");

    s.assign("abc", 3, status.get());
    s.insert(s.data(), s.data(), s.data() + 3, status.get());
    EXPECT_EQ(contentOf(s), "abcabc");

    // Source and destination overlap here: bytes 1 to 3 of "abcabc" move down by one place, giving
    // "bca".
    s.assign(s.data() + 1, s.data() + 4, status.get());
    EXPECT_EQ(contentOf(s), "bca");

    // The same when the storage must move to make room.
    const std::string full(127, 'q');
    StatusString moving(full.data(), 127, status.get());
    // The differing first byte shows where each copy starts; with 127 equal bytes a shifted copy
    // would go unnoticed.
    moving.data()[0] = 'p';
    // The 254 bytes needed exceed one and a half times 127, which is 190, so the new capacity is
    // exactly 254.
    moving.append(moving.data(), moving.data() + 127, status.get());
    EXPECT_EQ(moving.capacity(), 254u);
    EXPECT_EQ(contentOf(moving), "p" + full.substr(1) + "p" + full.substr(1));

    StatusString inserting(full.data(), 127, status.get());
    inserting.data()[126] = 'e';
    // Inserts the last seven bytes, six q and the e, after the first byte. The length becomes 134,
    // so the storage moves, and the source range also lies in the tail that has to shift to make
    // room.
    inserting.insert(inserting.data() + 1, inserting.data() + 120, inserting.data() + 127,
                     status.get());
    EXPECT_EQ(contentOf(inserting), "q" + std::string(6, 'q') + "e" + full.substr(1, 125) + "e");
    EXPECT_EQ(status.status.code, 0);
}

TEST(StatusString, InsertsAtAnyPosition) {
    struct Case {
        const char* text;
        uint32_t offset;
        const char* inserted;
        const char* result;
    };
    // The offsets cover the start, the middle and the end, where the position equals data() +
    // length(). The last case inserts nothing and must leave the text alone.
    const Case cases[] = {
        {"", 0, "xy", "xy"},       {"abc", 0, "xy", "xyabc"}, {"abc", 1, "xy", "axybc"},
        {"abc", 3, "xy", "abcxy"}, {"abc", 1, "", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        SystemStatus status;
        StatusString s(c.text, static_cast<uint32_t>(std::strlen(c.text)), status.get());
        s.insert(s.data() + c.offset, c.inserted, c.inserted + std::strlen(c.inserted),
                 status.get());
        EXPECT_EQ(contentOf(s), c.result);
        EXPECT_EQ(s.data()[s.length()], '\0');
    }

    SystemStatus status;
    StatusString bare;
    const char ab[] = "ab";
    // Without storage the only position is null, so the insertion must allocate first and cannot
    // go on using the position it was given.
    bare.insert(bare.data(), ab, ab + 2, status.get());
    EXPECT_EQ(contentOf(bare), "ab");
}

TEST(StatusString, AssignReplacesTheContent) {
    SystemStatus status;
    StatusString s("abcdef", 6, status.get());
    const char* storage = s.data();
    // Shorter content reuses the storage, and so does empty content below; assigning does not
    // shrink the capacity.
    s.assign("xy", 2, status.get());
    EXPECT_EQ(contentOf(s), "xy");
    EXPECT_EQ(s.data(), storage);
    s.assign("", "", status.get());
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.data(), storage);

    const std::string longer(300, 'l');
    s.assign(longer.data(), longer.data() + longer.size(), status.get());
    EXPECT_EQ(contentOf(s), longer);
    EXPECT_EQ(s.capacity(), 300u);

    StatusString bare;
    // Assigning nothing to a bare string leaves it bare, whereas appending an empty range to one
    // allocates the first 127 bytes.
    bare.assign("", "", status.get());
    EXPECT_EQ(bare.data(), nullptr);
}

// A string without storage has a null data(): copying it, like any empty
// range given as two nulls, copies no byte from the null pointer.
TEST(StatusString, CopiesAnEmptyRangeThatIsNull) {
    SystemStatus status;
    const StatusString bare;
    const char* const none = bare.data();

    StatusString constructed(none, bare.length(), status.get());
    EXPECT_EQ(constructed.capacity(), 127u);
    EXPECT_EQ(constructed.length(), 0u);
    EXPECT_EQ(constructed.data()[0], '\0');

    StatusString appended;
    appended.append(none, none, status.get());
    EXPECT_EQ(appended.capacity(), 127u);
    EXPECT_EQ(appended.data()[0], '\0');

    StatusString filled("ab", 2, status.get());
    filled.append(none, none, status.get());
    // The position is real while the range is null, so the insertion has to treat the two pointers
    // independently.
    filled.insert(filled.data() + 1, none, none, status.get());
    EXPECT_EQ(contentOf(filled), "ab");
    EXPECT_EQ(filled.data()[2], '\0');
    filled.assign(none, none, status.get());
    EXPECT_EQ(filled.length(), 0u);
    EXPECT_EQ(filled.data()[0], '\0');
    EXPECT_EQ(status.status.code, 0);
}

TEST(StatusString, EraseRemovesUpToTheEndAtMost) {
    struct Case {
        uint32_t first;
        uint32_t last;
        const char* result;
    };
    // With six bytes of text, {4, 100} is cut back to the end and removes "ef", and {6, 9} starts
    // at the end and removes nothing. Both last pointers still lie within the 127 bytes of
    // capacity.
    const Case cases[] = {
        {1, 3, "adef"}, {0, 6, ""}, {4, 100, "abcd"}, {2, 2, "abcdef"}, {6, 9, "abcdef"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        SystemStatus status;
        StatusString s("abcdef", 6, status.get());
        char* first = s.data() + c.first;
        EXPECT_EQ(s.erase(first, s.data() + c.last), first);
        EXPECT_EQ(contentOf(s), c.result);
        EXPECT_EQ(s.data()[s.length()], '\0');
    }
    StatusString bare;
    EXPECT_EQ(bare.erase(nullptr, nullptr), nullptr);
}

TEST(StatusString, FindsTheFirstOccurrenceAtOrAfterTheStart) {
    struct Case {
        char byte;
        uint32_t start;
        uint32_t index;
    };
    // For "abca", start 4 equals the length and 5 lies beyond it; neither may match. The largest
    // start, 0xFFFFFFFF, checks that the search does not run on from an index far outside the
    // text.
    const Case cases[] = {{'a', 0, 0},
                          {'a', 1, 3},
                          {'c', 0, 2},
                          {'x', 0, StatusString::kNoPosition},
                          {'a', 4, StatusString::kNoPosition},
                          {'a', 5, StatusString::kNoPosition},
                          {'b', 0xFFFFFFFFu, StatusString::kNoPosition}};
    SystemStatus status;
    StatusString s("abca", 4, status.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(s.find(c.byte, c.start), c.index);
    }
}

TEST(StatusString, MovesItsStorage) {
    SystemStatus status;
    StatusString source("abc", 3, status.get());
    const char* storage = source.data();
    StatusString moved(std::move(source));
    EXPECT_EQ(moved.data(), storage);
    // The source must let go of the pointer, or both destructors would release the same block.
    // Reading a moved string is intended here: it is left empty and usable.
    EXPECT_EQ(source.data(), nullptr);
    StatusString assigned;
    assigned = std::move(moved);
    EXPECT_EQ(contentOf(assigned), "abc");
    EXPECT_EQ(moved.length(), 0u);
}

TEST(StatusString, ChangesNothingWhenTheStatusAlreadyHoldsAFailure) {
    const char* failure = R"({"mine":1})";
    HostStatus host(ovplexerr_invalidParameter, failure);
    // The string is built with a status of its own, since a constructor given the failing one
    // would leave it without storage.
    SystemStatus ok;
    StatusString s("abc", 3, ok.get());
    const char* storage = s.data();
    const std::string longer(500, 'l');
    const char de[] = "de";
    const char x[] = "x";

    s.append(de, de + 2, host.get());
    // This byte would fit in the existing capacity, while the 500 bytes after it would need
    // growth. Both must be refused, so the status has to be looked at before the room.
    s.append('f', host.get());
    s.append(longer.data(), longer.data() + longer.size(), host.get());
    s.assign("xy", 2, host.get());
    s.assign(longer.data(), longer.data() + longer.size(), host.get());
    s.insert(s.data(), x, x + 1, host.get());
    // The range lies in the string itself, so the refusal must also cover an insertion of its own
    // bytes.
    s.insert(s.data(), s.data(), s.data() + 1, host.get());
    s.reserve(1000, host.get());
    StatusString constructed("abc", 3, host.get());

    EXPECT_EQ(contentOf(s), "abc");
    EXPECT_EQ(s.data(), storage);
    EXPECT_EQ(s.capacity(), 127u);
    EXPECT_EQ(constructed.data(), nullptr);
    EXPECT_EQ(host.status.code, ovplexerr_invalidParameter);
    EXPECT_EQ(descriptionOf(host.status), failure);
}

TEST(StatusString, RecordsAFailedAllocationAsMemoryFull) {
    struct Case {
        int32_t code;
        const char* text;
    };
    // None of these statuses counts as a failure, not even code 5 with its text, so the append
    // gets as far as the allocation. The new description then replaces whatever text was there.
    for (const Case c : {Case{0, nullptr}, Case{0, "{\"old\":1}"}, Case{5, "{\"warning\":1}"}}) {
        SCOPED_TRACE(c.code);
        HostStatus host(c.code, c.text);
        SystemStatus ok;
        StatusString s("abc", 3, ok.get());
        const std::string longer(200, 'l');
        {
            // The argument is the number of allocations that succeed before the next one fails;
            // with 0 the first one fails.
            FailingHeap heap(0);
            s.append(longer.data(), longer.data() + longer.size(), host.get());
        }
        EXPECT_EQ(host.status.code, ovplexerr_memoryFull);
        EXPECT_EQ(descriptionOf(host.status), memoryFullDescription());
        EXPECT_EQ(contentOf(s), "abc");
        EXPECT_EQ(s.capacity(), 127u);

        // The failure stays, and later operations with it do nothing, even
        // those that need no memory.
        s.append('d', host.get());
        s.assign("x", 1, host.get());
        EXPECT_EQ(contentOf(s), "abc");
        EXPECT_EQ(descriptionOf(host.status), memoryFullDescription());
    }
}

TEST(StatusString, LeavesTheStringAsItWasWhenAnyStepsAllocationFails) {
    const std::string longer(300, 'l');
    SystemStatus ok;
    StatusString s("abc", 3, ok.get());

    const auto expectUnchanged = [&](SystemStatus& failed) {
        EXPECT_EQ(failed.status.code, ovplexerr_memoryFull);
        EXPECT_EQ(descriptionOf(failed.status), memoryFullDescription());
        EXPECT_EQ(contentOf(s), "abc");
    };
    {
        SystemStatus failed;
        FailingHeap heap(0);
        s.assign(longer.data(), longer.data() + longer.size(), failed.get());
        expectUnchanged(failed);
    }
    {
        SystemStatus failed;
        FailingHeap heap(0);
        s.insert(s.data() + 1, longer.data(), longer.data() + longer.size(), failed.get());
        expectUnchanged(failed);
    }
    {
        // The copy of its own bytes succeeds, the growth after it fails.
        s.reserve(127, ok.get());
        // Filled to its capacity of 127, so inserting two bytes must grow the storage.
        StatusString full(longer.data(), 127, ok.get());
        SystemStatus failed;
        // One allocation is let through for the copy, which puts the failure on the second.
        FailingHeap heap(1);
        full.insert(full.data(), full.data(), full.data() + 2, failed.get());
        EXPECT_EQ(failed.status.code, ovplexerr_memoryFull);
        EXPECT_EQ(contentOf(full), longer.substr(0, 127));
    }
    {
        SystemStatus failed;
        FailingHeap heap(0);
        StatusString constructed("abc", 3, failed.get());
        EXPECT_EQ(constructed.data(), nullptr);
        EXPECT_EQ(failed.status.code, ovplexerr_memoryFull);
    }
}

TEST(StatusString, RecordsALengthBeyond32BitsAsMemoryFull) {
    SystemStatus ok;
    StatusString s("abc", 3, ok.get());
    const char* base = s.data();
    // Also checks that the storage has not moved, which the blocks below rely on because they all
    // share base.
    const auto expectMemoryFull = [&](SystemStatus& failed) {
        EXPECT_EQ(failed.status.code, ovplexerr_memoryFull);
        EXPECT_EQ(descriptionOf(failed.status), memoryFullDescription());
        EXPECT_EQ(contentOf(s), "abc");
        EXPECT_EQ(s.data(), base);
    };
    {
        SystemStatus failed;  // 3 + 0xFFFFFFFD bytes overflow the length
        // The sum is 0x100000000, which would wrap to a length of 0 in 32 bits and seem to fit.
        s.append(base, pastEnd(base, 0xFFFFFFFDu), failed.get());
        expectMemoryFull(failed);
    }
    {
        SystemStatus failed;  // a length of 0xFFFFFFFF leaves no room for the terminator
        s.append(base, pastEnd(base, 0xFFFFFFFCu), failed.get());
        expectMemoryFull(failed);
    }
    {
        SystemStatus failed;
        // The range starts inside the string, so the length must be refused before its own bytes
        // are set aside; copying them would read far beyond the storage.
        s.insert(base, base, pastEnd(base, 0xFFFFFFFDu), failed.get());
        expectMemoryFull(failed);
    }
    {
        SystemStatus failed;
        s.reserve(0xFFFFFFFFu, failed.get());
        expectMemoryFull(failed);
    }
}

TEST(AllocateOrReport, AllocatesAtLeastOneByteOrReports) {
    SystemStatus status;
    // A size of 0 still yields a block, so null can stand for failure alone. The caller owns the
    // block and gives it back with free.
    void* block = allocateOrReport(0, status.get());
    EXPECT_NE(block, nullptr);
    std::free(block);
    EXPECT_EQ(status.status.code, 0);

    HostStatus failed(ovplexerr_resourceNotFound, "{}");
    // A status that already fails gives null without an allocation being reported, and its code
    // and text stay as they were.
    EXPECT_EQ(allocateOrReport(16, failed.get()), nullptr);
    EXPECT_EQ(failed.status.code, ovplexerr_resourceNotFound);
    EXPECT_EQ(descriptionOf(failed.status), "{}");

    SystemStatus reported;
    {
        FailingHeap heap(1);
        block = allocateOrReport(16, reported.get());
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(allocateOrReport(16, reported.get()), nullptr);
    }
    std::free(block);
    EXPECT_EQ(reported.status.code, ovplexerr_memoryFull);
    EXPECT_EQ(descriptionOf(reported.status), memoryFullDescription());
}

TEST(RecordMemoryFull, KeepsTheCodeWhenTheHostGivesNoRoom) {
    // The host refuses to provide a buffer for the description, so the code is all that can be
    // recorded.
    HostStatus bare(3, nullptr, testsupport::refusingReallocJson);
    recordMemoryFull(bare.get());
    EXPECT_EQ(bare.status.code, ovplexerr_memoryFull);
    EXPECT_EQ(bare.status.json, nullptr);

    // Room for the opening members only: those that fitted stay.
    HostStatus small(0, nullptr, testsupport::refusingReallocJson);
    // The expected text has 70 characters. The line member would add at least nine more and cannot
    // fit in 72, so the object is closed after the file member and is still complete JSON.
    testsupport::setBuffer(small.status, "{}", 72);
    recordMemoryFull(small.get());
    EXPECT_EQ(descriptionOf(small.status),
              R"({"error_constant":"ovplexerr_memoryFull","file":"ovctk/err/Allocator"})");
}

}  // namespace
