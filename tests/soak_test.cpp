// Scale and long runs through the shared library, as a host loads it: one
// session holding many translators, many sessions at once, and long runs of
// creating and destroying. Each time the memory must come back, every
// translator must have been released and the plug-in's library unloaded.
#include "hostStatus.h"
#include "ovtrelonmgr.h"
#include "processMemory.h"
#include "testFiles.h"
#include "testPlugin.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testsupport::heapBytesInUse;
using testsupport::HostStatus;
using testsupport::isLibraryLoaded;
using testsupport::residentBytes;

constexpr unsigned kTranslatorsInOneSession = 10000;
constexpr unsigned kCycles = 100000;
constexpr unsigned kFullLoadCycles = 1000;
constexpr unsigned kSessions = 1000;

// How far the heap may stay above where it started once everything is
// destroyed. What stays behind after a warm-up is the C library's own: glibc
// keeps up to 7 freed blocks of each size in a per-thread cache that still
// counts as in use (560 and 928 bytes in these tests); the Windows heap comes
// back to the byte. A leak of 8 bytes for each of 1,000 sessions is still caught.
constexpr std::size_t kHeapSlack = 2048;

// How far the resident size may grow over the cycles: it moves in pages and
// stayed put in every run, and a leak of 64 bytes a cycle would add 6.4 MB.
constexpr std::size_t kResidentSlack = 256 * 1024;

std::string difference(std::size_t after, std::size_t before) {
    return std::to_string(static_cast<long long>(after) - static_cast<long long>(before));
}

void OVTRELON_CALL countRelease(void* context, const TestTranslator*) {
    ++*static_cast<unsigned*>(context);
}

class SoakTest : public ::testing::Test {
protected:
    // Registers a private copy of the test plug-in variant as "soak" and
    // runs a few full cycles, then holds a few hundred translators in one
    // session, so that the allocator's caches and the loader's tables have
    // settled before anything is measured: a session's index of translators
    // grows through blocks of 128 to 1,024 bytes (64-bit), which glibc's
    // per-thread cache keeps once they are freed.
    void prepare(const std::string& variant) {
        library = directory / ("soak" + testsupport::kLibrarySuffix);
        testsupport::copyFile(testsupport::testPluginPath(variant), library);
        testsupport::writeFile(directory / "soak.json", testsupport::registrationText(library));
        HostStatus status;
        Session* session = ovtrelonmgr_createSession(status.get());
        for (int i = 0; i < 10; ++i) ovtrelonmgr_destroyTrelon(session, create(session, status));
        for (int i = 0; i < 300; ++i) create(session, status);
        ovtrelonmgr_destroySession(session);
        releases = 0;
    }

    // Creates a translator whose release is counted in releases; fails the
    // test (returning null) when the create fails.
    Trelon* create(Session* session, HostStatus& status) {
        Trelon* translator =
            ovtrelonmgr_createTrelon(session, "soak", status.get(), directory.path().c_str());
        EXPECT_NE(translator, nullptr) << testsupport::descriptionOf(status.status);
        if (translator == nullptr) return nullptr;
        auto* test = reinterpret_cast<TestTranslator*>(translator);
        test->onRelease = countRelease;
        test->releaseContext = &releases;
        return translator;
    }

    // Also records the difference as the property "heap_bytes_left", which
    // --gtest_output=json shows.
    static void expectHeapBackTo(std::size_t before) {
        const std::size_t after = heapBytesInUse();
        const std::string left = difference(after, before);
        RecordProperty("heap_bytes_left", left);
        EXPECT_LE(after, before + kHeapSlack) << "the heap holds " << left << " bytes more";
    }

    testsupport::TemporaryDirectory directory;
    std::string library;
    unsigned releases = 0;
};

// The warning plug-in leaves a description in its status on every create,
// which the manager drops: a leaked description shows as well as a leaked
// entry.
TEST_F(SoakTest, OneSessionHoldsTenThousandTranslatorsAndGivesBackItsMemory) {
    prepare("plugin_warns");
    HostStatus status;
    const std::size_t before = heapBytesInUse();
    Session* session = ovtrelonmgr_createSession(status.get());
    for (unsigned i = 0; i < kTranslatorsInOneSession; ++i) {
        ASSERT_NE(create(session, status), nullptr) << i;
    }
    // The measure sees at least the plug-in's objects.
    EXPECT_GE(heapBytesInUse(), before + kTranslatorsInOneSession * sizeof(TestTranslator));
    EXPECT_EQ(releases, 0u);
    EXPECT_TRUE(isLibraryLoaded(library));

    ovtrelonmgr_destroySession(session);
    EXPECT_EQ(releases, kTranslatorsInOneSession);
    EXPECT_FALSE(isLibraryLoaded(library));
    EXPECT_EQ(status.status.code, 0);
    expectHeapBackTo(before);
}

// One translator stays alive through the cycles, so that the loader only
// counts references: under Wine the first load and the last unload of a
// plug-in built with mingw-w64 take about 1.5 ms, because its runtime's
// start-up and shut-down code looks for libgcc_s_dw2-1.dll along the whole
// DLL search path. The manager's own work is the same either way; full
// loads have their own test below.
TEST_F(SoakTest, HundredThousandCreateAndDestroyCyclesKeepMemoryFlat) {
    prepare("plugin_ok");
    HostStatus status;
    Session* session = ovtrelonmgr_createSession(status.get());
    Trelon* keeper = create(session, status);
    ASSERT_NE(keeper, nullptr);
    for (int i = 0; i < 1000; ++i) ovtrelonmgr_destroyTrelon(session, create(session, status));

    releases = 0;
    const std::size_t residentBefore = residentBytes();
    const std::size_t heapBefore = heapBytesInUse();
    for (unsigned i = 0; i < kCycles; ++i) {
        Trelon* translator = create(session, status);
        ASSERT_NE(translator, nullptr) << i;
        ovtrelonmgr_destroyTrelon(session, translator);
    }
    EXPECT_EQ(releases, kCycles);
    expectHeapBackTo(heapBefore);
    const std::size_t residentAfter = residentBytes();
    const std::string grown = difference(residentAfter, residentBefore);
    RecordProperty("resident_bytes_grown", grown);
    EXPECT_LE(residentAfter, residentBefore + kResidentSlack) << "resident size grew by " << grown;

    ovtrelonmgr_destroySession(session);
    EXPECT_FALSE(isLibraryLoaded(library));
}

TEST_F(SoakTest, EveryFullCycleUnloadsThePluginAgain) {
    prepare("plugin_ok");
    HostStatus status;
    const std::size_t before = heapBytesInUse();
    Session* session = ovtrelonmgr_createSession(status.get());
    unsigned stillLoaded = 0;
    for (unsigned i = 0; i < kFullLoadCycles; ++i) {
        Trelon* translator = create(session, status);
        ASSERT_NE(translator, nullptr) << i;
        ovtrelonmgr_destroyTrelon(session, translator);
        if (isLibraryLoaded(library)) ++stillLoaded;
    }
    ovtrelonmgr_destroySession(session);
    EXPECT_EQ(stillLoaded, 0u);
    EXPECT_EQ(releases, kFullLoadCycles);
    expectHeapBackTo(before);
}

TEST_F(SoakTest, AThousandSessionsLiveAtOnceEachWithATranslator) {
    prepare("plugin_ok");
    HostStatus status;
    std::vector<Session*> sessions;
    sessions.reserve(kSessions);
    const std::size_t before = heapBytesInUse();
    for (unsigned i = 0; i < kSessions; ++i) {
        Session* session = ovtrelonmgr_createSession(status.get());
        ASSERT_NE(session, nullptr) << i;
        sessions.push_back(session);
        ASSERT_NE(create(session, status), nullptr) << i;
    }
    EXPECT_EQ(releases, 0u);
    for (Session* session : sessions) ovtrelonmgr_destroySession(session);
    EXPECT_EQ(releases, kSessions);
    EXPECT_FALSE(isLibraryLoaded(library));
    expectHeapBackTo(before);
}

}  // namespace
