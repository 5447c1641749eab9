/*
 * Throws each sort of exception inside runGuarded and checks what the host's status holds
 * afterwards. thrownIn lists the exceptions with the code and description expected in a given
 * region, and kHosts the statuses a host may pass in; the first test crosses both for the two
 * regions, 2 x 6 x 7 = 84 cases. The remaining tests cover work that returns normally, an
 * exception that leaves the scope of a ScopedStatus, and ovtrelonmgr_createSession called with a
 * failed or null status.
 */
#include "ovtrelonmgr/boundary.h"

#include "err/Exception.h"
#include "err/Status.h"
#include "hostStatus.h"
#include "sourceLines.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>

using ovtrelonmgr::BoundaryKind;
using ovtrelonmgr::runGuarded;
using testsupport::descriptionOf;
using testsupport::HostStatus;

namespace {

// The extra member "x" shows that a library exception's description is passed on as it stands, not
// rebuilt from its code.
constexpr char kLibraryFailure[] = R"({"error_constant":"ovplexerr_invalidParameter","x":1})";

// Each fragment has to pick out one handler's statement in main.cpp. When it is not found, the
// check names the fragment, but the test goes on.
int mainLine(const char* fragment) {
    const int line = testsupport::lineContaining("ovtrelonmgr/main.cpp", fragment, "OVERR_HERE(");
    EXPECT_GT(line, 0) << fragment;
    return line;
}

// Compared as text, so the order of the members counts. what is pasted in unescaped: the caller
// must pass it as it reads inside a JSON string.
std::string standardDescription(const char* constant, int line, const char* what) {
    std::string text = std::string(R"({"error_constant":")") + constant +
                       R"(","file":"source\\ovtrelonmgr\\main","line":)" + std::to_string(line) +
                       R"(,"component":"ovtrelon")";
    if (what != nullptr) text += std::string(R"(,"std_exception_what":")") + what + "\"";
    return text + "}";
}

// One kind of exception thrown in the region and what it must leave in a
// host status that holds no failure.
struct Thrown {
    const char* name;
    std::function<void()> raise;
    int32_t code;  // 0: the host's status stays as it was
    std::string description;
};

std::vector<Thrown> thrownIn(BoundaryKind kind) {
    const bool trelon = kind == BoundaryKind::trelonCreation;
    // What what() returns for a given message is up to the standard library, so the expected text
    // comes from an object made the same way as the thrown one.
    const std::ios_base::failure streamFailure("cannot read demo.json");
    const std::bad_alloc outOfMemory;
    // One line serves both regions, because a single handler takes stream failures and only the
    // code it picks depends on the region.
    const int streamLine = mainLine("streamCode, e.what()");
    const int otherLine = mainLine("kSoftwareFault, e.what()");
    return {
        {"library exception",
         [] {
             overr::Exception e;
             e.status.code = ovplexerr_invalidParameter;
             // The buffer has to exist before the text is laid out in it; the 53 characters and
             // their terminator fit into 100.
             defaultReallocJson(&e.status, 100);
             layOutDescription(e.status.json, e.status.capacity, kLibraryFailure);
             throw e;
         },
         ovplexerr_invalidParameter, kLibraryFailure},
        {"library exception without code", [] { throw overr::Exception(); }, 0, ""},
        {"bad_alloc", [] { throw std::bad_alloc(); }, ovplexerr_memoryFull,
         standardDescription("ovplexerr_memoryFull", mainLine("kMemoryFull, e.what()"),
                             outOfMemory.what())},
        {"ios_base::failure", [] { throw std::ios_base::failure("cannot read demo.json"); },
         trelon ? ovplexerr_resourceNotFound : ovplexerr_softwareFaultPLEXInternalUseOnly,
         standardDescription(
             trelon ? "ovplexerr_resourceNotFound" : "ovplexerr_softwareFaultPLEXInternalUseOnly",
             streamLine, streamFailure.what())},
        {"runtime_error", [] { throw std::runtime_error("boom \"quoted\""); },
         ovplexerr_softwareFaultPLEXInternalUseOnly,
         standardDescription("ovplexerr_softwareFaultPLEXInternalUseOnly", otherLine,
                             "boom \\\"quoted\\\"")},
        {"not a standard exception", [] { throw 42; }, ovplexerr_softwareFaultPLEXInternalUseOnly,
         standardDescription("ovplexerr_softwareFaultPLEXInternalUseOnly",
                             mainLine("kSoftwareFault, nullptr"), nullptr)},
    };
}

// A host status before the call: its code, text and callback.
struct HostCase {
    const char* name;
    int32_t code;
    const char* text;
    ReallocJson callback;
};

// A negative code is a failure, a positive one a warning. The last three hosts cannot get a larger
// buffer, so the code must arrive without the description.
const HostCase kHosts[] = {
    {"empty", 0, nullptr, testsupport::exactReallocJson},
    {"with text", 0, R"({"old":1})", testsupport::exactReallocJson},
    {"warning", 7, R"({"warning":1})", testsupport::exactReallocJson},
    {"failure", -1, R"({"first":1})", testsupport::exactReallocJson},
    {"refusing, no buffer", 0, nullptr, testsupport::refusingReallocJson},
    {"refusing, 4 bytes", 5, "{}", testsupport::refusingReallocJson},
    {"null callback", 0, nullptr, nullptr},
};

TEST(Boundary, RecordsEveryExceptionInTheHostsStatus) {
    for (BoundaryKind kind : {BoundaryKind::sessionCreation, BoundaryKind::trelonCreation}) {
        for (const Thrown& thrown : thrownIn(kind)) {
            for (const HostCase& host : kHosts) {
                SCOPED_TRACE(
                    std::string(kind == BoundaryKind::trelonCreation ? "trelon" : "session") +
                    ", " + thrown.name + ", host " + host.name);
                HostStatus s(host.code, host.text, host.callback);
                int* result = runGuarded(s.get(), kind, [&]() -> int* {
                    // Every entry of the table throws here, so the return below only completes the
                    // lambda.
                    thrown.raise();
                    return nullptr;
                });
                EXPECT_EQ(result, nullptr);
                EXPECT_TRUE(testsupport::layoutIsIntact(s.status));

                // The exception is taken when it carries a failure and the host has none yet. The
                // host with warning 7 receives the code of bad_alloc, while the one with -1 keeps
                // its code and its text.
                const bool takes = thrown.code != 0 && host.code >= 0;
                EXPECT_EQ(s.status.code, takes ? thrown.code : host.code);
                std::string expected = host.text != nullptr ? host.text : "(null)";
                // With bad_alloc, the "empty" host ends with the full description, "refusing, 4
                // bytes" with "{}", and "null callback" still without text.
                if (takes && host.callback == testsupport::exactReallocJson) {
                    expected = thrown.description;
                } else if (takes && host.text != nullptr) {
                    expected = "{}";  // reset, and no room for any member
                }
                EXPECT_EQ(descriptionOf(s.status), expected);
            }
        }
    }
}

// Without an exception even a warning stays in place, code and text.
TEST(Boundary, ReturnsTheWorksResultAndLeavesTheStatusAlone) {
    HostStatus s(7, R"({"warning":1})");
    int value = 0;
    EXPECT_EQ(runGuarded(s.get(), BoundaryKind::trelonCreation, [&] { return &value; }), &value);
    EXPECT_EQ(s.status.code, 7);
    EXPECT_EQ(descriptionOf(s.status), R"({"warning":1})");
}

// The scoped status holds a failure while the runtime_error unwinds through it. Its destructor
// must not throw that failure then, as a second exception would end the program; the region sees
// "first".
TEST(Boundary, ReceivesTheExceptionThatLeftAScopedStatusNotItsFailure) {
    HostStatus s;
    runGuarded(s.get(), BoundaryKind::trelonCreation, []() -> int* {
        overr::ScopedStatus scoped;
        recordFailure(scoped.get(), ovplexerr_invalidParameter);
        throw std::runtime_error("first");
    });
    EXPECT_EQ(s.status.code, ovplexerr_softwareFaultPLEXInternalUseOnly);
    EXPECT_NE(descriptionOf(s.status).find(R"("std_exception_what":"first")"), std::string::npos);
}

// A failure from an earlier call makes the function return null at once, so a host can chain calls
// and check the status at the end.
TEST(Boundary, CreateSessionLeavesAFailedStatusUntouched) {
    HostStatus s(-7, R"({"first":1})");
    EXPECT_EQ(ovtrelonmgr_createSession(s.get()), nullptr);
    EXPECT_EQ(s.status.code, -7);
    EXPECT_EQ(descriptionOf(s.status), R"({"first":1})");
    // With a null status there is nowhere to report to, and null is the whole answer.
    EXPECT_EQ(ovtrelonmgr_createSession(nullptr), nullptr);
}

}  // namespace
