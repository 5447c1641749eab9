// Deeply nested texts, scanned on a thread with a 64 KiB stack: the scanner
// keeps one bit per open level instead of one call, so no text can exhaust
// the stack, and a level beyond jpar_maxDepth fails the construct around it.
#ifdef _WIN32
// GetCurrentThreadStackLimits needs the Windows 8 declarations.
#define _WIN32_WINNT 0x0602
#endif
#include "json/jpar.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

constexpr size_t kSmallStack = 64 * 1024;
constexpr size_t kMillion = 1000 * 1000;

// The final size is reserved first, so building texts of millions of bytes does not reallocate on
// the way.
std::string repeat(const std::string& piece, size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// The code and offset state which error jpar_validate must report and how many bytes into the text
// it lies. For a valid text the offset is not looked at.
struct DeepCase {
    std::string name;
    std::string text;
    int32_t code;  // 0: valid
    long offset;
};

std::vector<DeepCase> deepCases() {
    // The first level too many opens right after limit opened ones. An opening [ is one byte, so
    // that is offset limit; {"a": is five bytes, so 5 * limit. The piece [{"a": opens two levels
    // in six bytes, which gives 6 * (limit / 2) for an even limit. One object around limit arrays
    // puts the last array at 5 + (limit - 1) = 4 + limit. The code follows the construct around
    // the failing level: 3 when it is a member's value, 4 when it is an array's element.
    const size_t limit = jpar_maxDepth;
    return {
        {"a million [", repeat("[", kMillion), 4, long(limit)},
        {"a million [ then a million ]", repeat("[", kMillion) + repeat("]", kMillion), 4,
         long(limit)},
        {"a million {\"a\":", repeat("{\"a\":", kMillion), 3, long(5 * limit)},
        {"a million [{\"a\":", repeat("[{\"a\":", kMillion / 2), 3, long(6 * (limit / 2))},
        {"arrays at the limit", repeat("[", limit) + repeat("]", limit), 0, 0},
        {"arrays one beyond", repeat("[", limit + 1) + repeat("]", limit + 1), 4, long(limit)},
        {"objects at the limit", repeat("{\"a\":", limit) + "1" + repeat("}", limit), 0, 0},
        {"objects one beyond", repeat("{\"a\":", limit + 1) + "1" + repeat("}", limit + 1), 3,
         long(5 * limit)},
        {"an object holding arrays one beyond",
         "{\"a\":" + repeat("[", limit) + repeat("]", limit) + "}", 4, long(4 + limit)},
        {"a million flat elements", "[" + repeat("0,", kMillion) + "0]", 0, 0},
    };
}

struct Outcome {
    bool valid;
    jpar_ErrorInfo error;
    jpar_ValueInfo value;
    const char* valueEnd;
    const char* bracket;
    const char* member;
    const char* element;
};

// The main thread fills cases, and the small-stack thread writes the rest before it is joined, so
// no lock is needed. The pointers in outcomes point into the strings of cases, which must
// therefore stay unchanged until the checks are done.
struct Work {
    std::vector<DeepCase> cases;
    std::vector<Outcome> outcomes;
    bool ran = false;
    bool stackExceeded = false;
};

void scanAll(Work* work) {
    for (const DeepCase& c : work->cases) {
        // Results are recorded here and checked later on the main thread, which keeps the test
        // framework's own stack use off the small stack.
        Outcome outcome{};
        const char* text = c.text.c_str();
        outcome.valid = jpar_validate(text, &outcome.error);
        outcome.valueEnd = jpar_parseValue(text, &outcome.value);
        outcome.bracket = jpar_findClosingBracket(text);
        // No text has a member "b", so in the object texts the search has to scan past the whole
        // nested value of "a" before it can give up.
        outcome.member = jpar_findMember(text, "b");
        jpar_ValueInfo element;
        outcome.element = jpar_parseElement(text, &element);
        work->outcomes.push_back(outcome);
    }
    work->ran = true;
}

#ifdef _WIN32
// Wine gives every thread at least 1 MiB of stack, whatever the reserve
// asks for. So that the test still shows that 64 KiB suffice, the committed
// stack below the first 64 KiB is filled with a pattern before the scans and
// must be intact after them.
const unsigned char kFenceByte = 0xA5;

// The range is half open, from low up to high. Both stay null when the thread has no stack beyond
// the allowed size, and the loops over the fence then do nothing.
struct StackFence {
    volatile unsigned char* low = nullptr;
    volatile unsigned char* high = nullptr;
};

StackFence stackBeyond(size_t size) {
    StackFence fence;
    ULONG_PTR lowest = 0;
    ULONG_PTR highest = 0;
    GetCurrentThreadStackLimits(&lowest, &highest);
    // Only the read-write pages above the guard page are filled.
    MEMORY_BASIC_INFORMATION region;
    auto* base = reinterpret_cast<unsigned char*>(highest);
    auto* limit = reinterpret_cast<unsigned char*>(lowest);
    // The walk starts at the lowest address of the stack and steps over whole regions, reserved or
    // guarded, until it meets committed read-write pages. Touching the guard page would trigger
    // stack growth, and touching reserved pages would fault.
    while (VirtualQuery(limit, &region, sizeof region) != 0 &&
           (region.State != MEM_COMMIT || region.Protect != PAGE_READWRITE)) {
        limit += region.RegionSize;
    }
    // Stacks grow downwards, so the allowed part is the top size bytes. With 1 MiB committed and
    // 64 KiB allowed, the fence covers the lower 960 KiB.
    if (static_cast<size_t>(base - limit) > size) {
        fence.low = limit;
        fence.high = base - size;
    }
    return fence;
}

DWORD WINAPI threadMain(LPVOID argument) {
    Work* work = static_cast<Work*>(argument);
    StackFence fence = stackBeyond(kSmallStack);
    // The accesses are volatile so that the compiler keeps both the writes and the later reads of
    // memory that no variable seems to own.
    for (volatile unsigned char* p = fence.low; p < fence.high; ++p) *p = kFenceByte;
    scanAll(work);
    for (volatile unsigned char* p = fence.low; p < fence.high; ++p) {
        if (*p != kFenceByte) work->stackExceeded = true;
    }
    return 0;
}

bool runOnSmallStack(Work* work) {
    // Without the reservation flag, the size would set only the initially committed stack, and the
    // reserve would come from the executable's default.
    HANDLE thread = CreateThread(nullptr, kSmallStack, threadMain, work,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}
#else
void* threadMain(void* argument) {
    scanAll(static_cast<Work*>(argument));
    return nullptr;
}

bool runOnSmallStack(Work* work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    // A system that refuses so small a stack makes this false, and the test then fails at its
    // first assertion instead of passing on a larger stack. The attributes are destroyed on either
    // outcome.
    bool started = pthread_attr_setstacksize(&attributes, kSmallStack) == 0 &&
                   pthread_create(&thread, &attributes, threadMain, work) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    return started;
}
#endif

TEST(JparDepth, DeepTextsFailAtTheLimitOnASmallStack) {
    Work work;
    work.cases = deepCases();
    ASSERT_TRUE(runOnSmallStack(&work));
    ASSERT_TRUE(work.ran);
    EXPECT_FALSE(work.stackExceeded);
    for (size_t i = 0; i < work.cases.size(); ++i) {
        const DeepCase& c = work.cases[i];
        const Outcome& o = work.outcomes[i];
        const char* text = c.text.c_str();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.valid, c.code == 0);
        if (c.code == 0) {
            // A valid text must be consumed to its last byte, and its closing bracket is that last
            // byte.
            EXPECT_EQ(o.valueEnd, text + c.text.size());
            EXPECT_EQ(o.bracket, text + c.text.size() - 1);
            continue;
        }
        EXPECT_EQ(o.error.errorCode, c.code);
        EXPECT_EQ(o.error.errorPos - text, c.offset);
        EXPECT_EQ(o.valueEnd, nullptr);
        EXPECT_EQ(o.value.kind, jpar_kindFailure);
        EXPECT_EQ(o.value.errorPos, o.error.errorPos);
        EXPECT_EQ(o.bracket, nullptr);
        EXPECT_EQ(o.member, nullptr);
        EXPECT_EQ(o.element, nullptr);
    }
}

}  // namespace
