// Every path of the exported functions, run once for each of its allocations
// made to fail in turn, and once for each call of the host's callback refused
// in turn. Whatever fails, the host must get a code it may expect at that
// point with a readable description, and nothing may stay allocated, loaded
// or open, nor may the session change.
#include "descriptionCheck.h"
#include "err/Heap.h"
#include "err/Heap_testing.h"
#include "errorConstants.h"
#include "hostStatus.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_testing.h"
#include "ovtrelonmgr.h"
#include "ovtrelonmgr/session.h"
#include "platformTesting.h"
#include "stderrCapture.h"
#include "testPlugin.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <memory>
#include <new>
#include <string>
#include <vector>

// The C++ heap of this program: every block is counted, and every request
// consults the library's countdown, so that an armed countdown makes the
// library's standard containers, strings and streams fail as well.
namespace {

std::atomic<long> liveHeapBlocks{0};
// The allocations of this heap that the countdown has made fail.
std::atomic<unsigned> heapFailuresInjected{0};

void* allocateCounted(size_t size) noexcept {
    if (err::testing::allocationFailureInjected()) {
        ++heapFailuresInjected;
        return nullptr;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) ++liveHeapBlocks;
    return block;
}

void releaseCounted(void* block) noexcept {
    if (block == nullptr) return;
    --liveHeapBlocks;
    std::free(block);
}

void* allocateOrThrow(size_t size) {
    void* block = allocateCounted(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateCounted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateCounted(size); }
void operator delete(void* block) noexcept { releaseCounted(block); }
void operator delete[](void* block) noexcept { releaseCounted(block); }
void operator delete(void* block, size_t) noexcept { releaseCounted(block); }
void operator delete[](void* block, size_t) noexcept { releaseCounted(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { releaseCounted(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { releaseCounted(block); }

namespace {

namespace fs = std::filesystem;
using testsupport::HostStatus;
using testsupport::kInstallerKey;
using testsupport::kLibrarySuffix;
using testsupport::kPluginKeys;
using testsupport::OrderedJson;

#ifndef _WIN32
// The POSIX temporary folder is given a name too long for a short string, so
// that finding it would take from the heap if anything there did, and the
// paths through "$_tempDir" meet every such allocation.
const bool kLongTemporaryFolder = [] {
    const fs::path folder =
        fs::temp_directory_path() / "ovtrelon-fault-injection-with-a-long-temporary-folder";
    fs::create_directories(folder);
    return setenv("TMPDIR", folder.c_str(), 1) == 0;
}();
#endif

// The Win32 codes of a system call that ran out of memory
// (ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY).
bool isOutOfMemoryCode(const OrderedJson& code) { return code == 8 || code == 14; }

std::string textOf(const Status& status) { return status.json != nullptr ? status.json : ""; }

// The translators of a session in list order; checks the backward links.
std::vector<Trelon*> translatorsOf(const Session* session) {
    std::vector<Trelon*> forward;
    for (const ovtrelonmgr::SessionLink* link = session->next; link != session; link = link->next) {
        forward.push_back(static_cast<const TrelonEntry*>(link)->translator);
    }
    std::vector<Trelon*> backward;
    for (const ovtrelonmgr::SessionLink* link = session->prev; link != session; link = link->prev) {
        backward.insert(backward.begin(), static_cast<const TrelonEntry*>(link)->translator);
    }
    EXPECT_EQ(forward, backward) << "the links of the session disagree";
    return forward;
}

// Everything that a path must give back: the heap blocks of the C++ heap,
// the loaded libraries, the open registry keys and the process's handles.
struct Holdings {
    long heapBlocks;
    long libraries;
    long registryKeys;
    unsigned handles;

    static Holdings now() {
        const auto loader = ovhosk::platform::testing::loaderCounts();
        const auto registry = ovhosk::platform::testing::registryCounts();
        return {liveHeapBlocks.load(), long(loader.loads) - long(loader.unloads),
                long(registry.opens) - long(registry.closes),
                ovhosk::platform::testing::openHandleCount()};
    }
};

void expectSameHoldings(const Holdings& before, const Holdings& after) {
    EXPECT_EQ(after.heapBlocks, before.heapBlocks) << "C++ heap blocks";
    EXPECT_EQ(after.libraries, before.libraries) << "loaded libraries";
    EXPECT_EQ(after.registryKeys, before.registryKeys) << "open registry keys";
    EXPECT_EQ(after.handles, before.handles) << "open handles";
}

// What is made to fail in one run.
enum class Fault {
    // The k-th allocation fails; the later ones succeed.
    oneAllocation,
    // The k-th and every later allocation fail.
    allocationsFromK,
    // The host's callback refuses its k-th call.
    hostCallback,
};

// The heaps that a path allocates from when nothing fails: the C++ heap,
// and the library's own (allocateBlock).
enum class Allocates { nothing, cxxHeapOnly, bothHeaps };

// Variations of a translator's path.
enum PathFlags : unsigned {
    // The registration lies in the default directory; the directory
    // argument is null.
    kDefaultDirectory = 1,
    kNullSession = 2,
    kNullName = 4,
    // The translator has no registry key of its own.
    kNoPluginKey = 8,
};

// One path through the exported functions.
struct PathCase {
    const char* label;
    // What the host gets when nothing is made to fail: 0 (success) or the
    // path's own failure code.
    int32_t code;
    enum { kCreateSession, kCreateTrelon, kDestroyTrelon, kDestroySession } call;
    // The translator's name and its registration text (no file when null).
    const char* name;
    std::function<std::string()> registration;
    unsigned flags;
    // Translators of this name created in the session before the call.
    int translatorsBefore;
    // The sweeps must make an allocation of each of these heaps fail.
    Allocates allocates = Allocates::bothHeaps;

    bool has(PathFlags flag) const { return (flags & flag) != 0; }
    bool creates() const { return call == kCreateSession || call == kCreateTrelon; }
};

class FaultInjection : public ::testing::TestWithParam<PathCase> {
protected:
    FaultInjection() {
        installer_.setUnits("", "OVSHAREDDIR",
                            fs::u8path(directory_.path() + "\\").u16string() + u'\0');
        fs::create_directories(fs::u8path(directory_ / "libs"));
        testsupport::copyFile(
            testsupport::testPluginPath("plugin_ok"),
            (directory_ / "libs") + testsupport::kPathSeparator + "demo" + kLibrarySuffix);
        fs::create_directories(fs::u8path(defaultDirectory()));
        // A library cut short after its headers, whose segments lie past its
        // end.
        std::ifstream whole(fs::u8path(testsupport::testPluginPath("plugin_ok")), std::ios::binary);
        std::string head(2000, '\0');
        whole.read(&head[0], static_cast<std::streamsize>(head.size()));
        testsupport::writeFile(directory_ / ("cutShort" + kLibrarySuffix), head);
        testsupport::writeFile(directory_ / ("notAnImage" + kLibrarySuffix), "not an image\n");
#ifndef _WIN32
        // A link to a plug-in, and a plug-in beside an older build of its
        // dependency that lacks the symbol version it needs.
        EXPECT_EQ(symlink(testsupport::testPluginPath("plugin_ok").c_str(),
                          (directory_ / ("link" + kLibrarySuffix)).c_str()),
                  0);
        fs::create_directories(fs::u8path(directory_ / "stale"));
        testsupport::copyFile(testsupport::testPluginPath("plugin_uses_dependency"),
                              directory_ / ("stale/plugin" + kLibrarySuffix));
        testsupport::copyFile(testsupport::testPluginPath("libovtrelon_test_dependency_v1"),
                              directory_ / ("stale/libovtrelon_test_dependency" + kLibrarySuffix));
#endif
        keepSeamFailureText();
    }

    // The seam keeps the text of the calling thread's last failure, for the
    // thread's life; its first failure gives that text room. A library that
    // fails to load makes that happen now rather than in the middle of a
    // path.
    void keepSeamFailureText() {
        testsupport::writeFile(
            directory_ / "warmup.json",
            OrderedJson{{"ovtrelon_lib_win32", "absent" + kLibrarySuffix}}.dump());
        HostStatus host;
        Session* session = ovtrelonmgr_createSession(host.get());
        EXPECT_EQ(
            ovtrelonmgr_createTrelon(session, "warmup", host.get(), directory_.path().c_str()),
            nullptr);
        ovtrelonmgr_destroySession(session);
    }

    std::string defaultDirectory() const {
        return (directory_ / "ovtrelon") + testsupport::kPathSeparator + "plugins";
    }

    // A translator name of this test alone, so that its registry key never
    // meets another test's.
    std::string uniqueName(const char* name) const {
        return std::string(name) + "_" + fs::u8path(directory_.path()).filename().u8string();
    }

    // Writes the path's registration and registry key.
    void prepare(const PathCase& path) {
        if (path.name == nullptr) return;
        name_ = uniqueName(path.name);
        if (!path.has(kNoPluginKey)) {
            pluginKey_ =
                std::make_unique<testsupport::TestRegistry>(kPluginKeys + name_, root_.directory());
            pluginKey_->setUnits("", "libFolder", u"libs");
            pluginKey_->setUnits("", "testFolder",
                                 fs::u8path(directory_.path()).filename().u16string());
        }
        if (path.registration) {
            const std::string folder =
                path.has(kDefaultDirectory) ? defaultDirectory() : directory_.path();
            testsupport::writeFile(folder + testsupport::kPathSeparator + name_ + ".json",
                                   path.registration());
        }
    }

    Trelon* create(const PathCase& path, Session* session, Status* status) {
        return ovtrelonmgr_createTrelon(
            path.has(kNullSession) ? nullptr : session,
            path.has(kNullName) ? nullptr : name_.c_str(), status,
            path.has(kDefaultDirectory) ? nullptr : directory_.path().c_str());
    }

    // The call under test; returns what a create function returned. It
    // runs with the countdown armed, so it allocates nothing of its own.
    void* call(const PathCase& path, Session*& session, Trelon* oldest, Status* status) {
        switch (path.call) {
            case PathCase::kCreateSession:
                return ovtrelonmgr_createSession(status);
            case PathCase::kCreateTrelon:
                return create(path, session, status);
            case PathCase::kDestroyTrelon:
                ovtrelonmgr_destroyTrelon(session, oldest);
                return nullptr;
            case PathCase::kDestroySession:
                ovtrelonmgr_destroySession(session);
                session = nullptr;
                return nullptr;
        }
        return nullptr;
    }

    // What one run made fail: whether it reached the k-th allocation or
    // call, and whether an allocation of the library's own heap
    // (allocateBlock) failed rather than only the C++ heap's.
    struct Run {
        bool reached;
        bool libraryBlockFailed;
    };

    // Runs the path once with the k-th allocation or callback call failing
    // and checks everything it must leave behind, and that the host
    // receives reference when nothing fails.
    Run runOnce(const PathCase& path, Fault fault, unsigned k, const std::string& reference) {
        const Holdings before = Holdings::now();
        Run run{false, false};
        {
            HostStatus host(0, nullptr,
                            fault == Fault::hostCallback ? testsupport::refusingOnceReallocJson
                                                         : testsupport::exactReallocJson);
            HostStatus setup;
            Session* session = ovtrelonmgr_createSession(setup.get());
            for (int i = 0; i < path.translatorsBefore; ++i) create(path, session, setup.get());
            EXPECT_EQ(setup.status.code, 0) << textOf(setup.status);
            const std::vector<Trelon*> listBefore = translatorsOf(session);
            Trelon* const oldest = listBefore.empty() ? nullptr : listBefore.front();

            const unsigned heapFailuresBefore = heapFailuresInjected;
            if (fault == Fault::oneAllocation) err::testing::failOneAllocationAfter(k - 1);
            if (fault == Fault::allocationsFromK) err::testing::failAllocationsAfter(k - 1);
            if (fault == Fault::hostCallback) testsupport::refuseReallocCall(k);
            void* result = call(path, session, oldest, host.get());
            err::testing::stopFailingAllocations();
            const unsigned heapFailures = heapFailuresInjected - heapFailuresBefore;
            run.reached = fault == Fault::hostCallback
                              ? k > 0 && testsupport::countedReallocCalls() >= k
                              : err::testing::injectedFailures() > 0;
            run.libraryBlockFailed =
                fault != Fault::hostCallback && err::testing::injectedFailures() > heapFailures;
            if (fault != Fault::hostCallback) {
                EXPECT_EQ(err::testing::liveBlocks(), 0) << "library heap blocks";
            }

            checkStatus(path, fault, result, host.status, run.reached, reference);
            checkSession(path, session, listBefore, result);
            if (path.call == PathCase::kCreateSession) {
                ovtrelonmgr_destroySession(static_cast<Session*>(result));
            }
            ovtrelonmgr_destroySession(session);
        }
        expectSameHoldings(before, Holdings::now());
        return run;
    }

    void checkStatus(const PathCase& path, Fault fault, void* result, const Status& host,
                     bool reached, const std::string& reference) {
        EXPECT_TRUE(testsupport::layoutIsIntact(host));
        // The destroy functions report nothing: the host's status stays.
        const bool succeeded = !path.creates() || result != nullptr;
        if (succeeded) {
            EXPECT_EQ(host.code, 0);
            EXPECT_EQ(host.json, nullptr);
        } else {
            EXPECT_LT(host.code, 0) << "a failure reported as success";
        }
        if (!reached || fault == Fault::hostCallback) {
            // Nothing failed, or only the host's room for the description:
            // the path's own outcome.
            EXPECT_EQ(host.code, path.code);
            if (!reached) {
                EXPECT_EQ(textOf(host), reference);
            }
            if (host.json != nullptr && textOf(host) != reference) {
                EXPECT_TRUE(OrderedJson::parse(host.json, nullptr, false).is_object()) << host.json;
            }
            return;
        }
        if (succeeded || host.json == nullptr) {
            // A failure that left no room for its description keeps the code
            // alone; a seam call that ran out of memory is its step's failure.
            if (host.code != path.code && host.code != ovplexerr_memoryFull) {
                EXPECT_EQ(fault, Fault::allocationsFromK) << host.code;
                EXPECT_TRUE(host.code == ovplexerr_invalidParameter ||
                            host.code == ovplexerr_resourceNotFound)
                    << host.code;
            }
            return;
        }
        if (host.code == path.code && textOf(host) == reference) return;
        const OrderedJson description = testsupport::parseFailureDescription(host);
        const char* const constant = testsupport::errorConstantOf(host.code);
        EXPECT_EQ(description.value("error_constant", ""), constant != nullptr ? constant : "")
            << host.json;
        if (host.code != path.code && host.code != ovplexerr_memoryFull) {
            EXPECT_TRUE(isOutOfMemoryCode(description.value(
                OrderedJson::json_pointer("/internal_error/code"), OrderedJson())))
                << "a code this path may not report: " << host.json;
        }
    }

    void checkSession(const PathCase& path, Session* session, std::vector<Trelon*> listBefore,
                      void* result) {
        if (path.call == PathCase::kCreateSession && result != nullptr) {
            const auto* created = static_cast<const Session*>(result);
            EXPECT_EQ(created->next, created);
            EXPECT_EQ(created->prev, created);
        }
        if (session == nullptr) return;
        if (path.call == PathCase::kDestroyTrelon) listBefore.erase(listBefore.begin());
        if (path.call == PathCase::kCreateTrelon && result != nullptr) {
            listBefore.push_back(static_cast<Trelon*>(result));
        }
        EXPECT_EQ(translatorsOf(session), listBefore);
    }

    // Runs the path once without faults, which loads what the system loads
    // once per process, and returns what the host then receives.
    std::string referenceRun(const PathCase& path) {
        HostStatus host;
        HostStatus setup;
        Session* session = ovtrelonmgr_createSession(setup.get());
        for (int i = 0; i < path.translatorsBefore; ++i) create(path, session, setup.get());
        Trelon* const oldest =
            path.translatorsBefore > 0 ? translatorsOf(session).front() : nullptr;
        void* result = call(path, session, oldest, host.get());
        if (path.call == PathCase::kCreateSession) {
            ovtrelonmgr_destroySession(static_cast<Session*>(result));
        }
        ovtrelonmgr_destroySession(session);
        EXPECT_EQ(host.status.code, path.code) << textOf(host.status);
        return textOf(host.status);
    }

    // What a sweep made fail: the runs that reached their k-th allocation
    // or call, and those among them in which an allocation of the library's
    // own heap failed.
    struct Sweep {
        unsigned faults;
        unsigned libraryBlockFaults;
    };

    // Runs the path with k = 1, 2, ... until a run completes without
    // reaching the k-th allocation or call, or a check fails.
    Sweep runEveryK(const PathCase& path, Fault fault, const std::string& reference) {
        Sweep sweep{0, 0};
        for (unsigned k = 1;; ++k) {
            SCOPED_TRACE("k = " + std::to_string(k));
            const Run run = runOnce(path, fault, k, reference);
            if (!run.reached || HasFailure()) return sweep;
            ++sweep.faults;
            if (run.libraryBlockFailed) ++sweep.libraryBlockFaults;
        }
    }

    testsupport::TestRegistryRoot root_;
    testsupport::TemporaryDirectory directory_;
    testsupport::TestRegistry installer_{kInstallerKey, root_.directory()};
    std::unique_ptr<testsupport::TestRegistry> pluginKey_;
    std::string name_;
};

TEST_P(FaultInjection, EveryFailingAllocationAndRefusedCallLeavesNothingBehind) {
    const PathCase& path = GetParam();
    prepare(path);
    const std::string reference = referenceRun(path);
    const Sweep one = runEveryK(path, Fault::oneAllocation, reference);
    const Sweep fromK = runEveryK(path, Fault::allocationsFromK, reference);
    const Sweep refusals = runEveryK(path, Fault::hostCallback, reference);
    std::printf(
        "[ faults   ] %-30s allocations %4u/%4u (library heap %3u/%3u), "
        "host callback calls %3u\n",
        path.label, one.faults, fromK.faults, one.libraryBlockFaults, fromK.libraryBlockFaults,
        refusals.faults);

    // A sweep that made nothing fail would pass whatever the library did.
    for (const Sweep& sweep : {one, fromK}) {
        if (path.allocates != Allocates::nothing) {
            EXPECT_GT(sweep.faults, 0u) << "no allocation was made to fail";
        }
        if (path.allocates == Allocates::bothHeaps) {
            EXPECT_GT(sweep.libraryBlockFaults, 0u)
                << "no allocation of the library's own heap was made to fail";
        }
    }
    if (path.code < 0) {
        EXPECT_GT(refusals.faults, 0u) << "the host's callback never refused";
    }
}

// The same with the step trace on: a trace line that finds no memory is
// dropped, so every outcome is still one that the path itself allows, and
// the host gets exactly what it gets untraced when nothing fails. No line is
// ever cut short.
TEST_P(FaultInjection, WithTheTraceOnEveryFailureStillEndsAsTheRequestAllows) {
    const PathCase& path = GetParam();
    prepare(path);
    std::string untraced;
    {
        testsupport::ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "0");
        untraced = referenceRun(path);
    }
    testsupport::ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
    testsupport::StderrCapture capture;
    const std::string reference = referenceRun(path);
    EXPECT_EQ(reference, untraced);
    const Sweep one = runEveryK(path, Fault::oneAllocation, reference);
    const Sweep fromK = runEveryK(path, Fault::allocationsFromK, reference);
    const Sweep refusals = runEveryK(path, Fault::hostCallback, reference);
    const std::string trace = capture.finish();
    const std::vector<OrderedJson> lines = testsupport::jsonLinesOf(trace);
    EXPECT_FALSE(lines.empty());
    std::printf(
        "[ faults   ] %-30s traced: allocations %4u/%4u, host callback calls %3u, "
        "%zu lines\n",
        path.label, one.faults, fromK.faults, refusals.faults, lines.size());
    if (path.allocates != Allocates::nothing) {
        EXPECT_GT(one.faults, 0u) << "no allocation was made to fail";
        EXPECT_GT(fromK.faults, 0u) << "no allocation was made to fail";
    }
}

void PrintTo(const PathCase& path, std::ostream* out) { *out << path.label; }

std::string registration(const std::string& libraryPath) {
    return OrderedJson{{"ovtrelon_lib_win32", libraryPath}}.dump();
}

std::string plugin(const char* variant) {
    return registration(testsupport::testPluginPath(variant));
}

std::function<std::string()> text(std::string registration) {
    return [registration] { return registration; };
}

constexpr auto kCreateTrelon = PathCase::kCreateTrelon;

const PathCase kPaths[] = {
    {"createSession", 0, PathCase::kCreateSession, nullptr, nullptr, 0, 0, Allocates::cxxHeapOnly},
    {"variables, default directory", 0, kCreateTrelon, "vars",
     [] { return registration("$_ovSharedDir/$libFolder\\demo" + kLibrarySuffix); },
     kDefaultDirectory, 0},
    {"variables, temporary directory", 0, kCreateTrelon, "tempvars",
     [] { return registration("$_tempDir\\$testFolder\\$libFolder\\demo" + kLibrarySuffix); }, 0,
     0},
    {"plug-in warns", 0, kCreateTrelon, "warns", [] { return plugin("plugin_warns"); }, 0, 0},
    {"no registration file", ovplexerr_resourceNotFound, kCreateTrelon, "nofile", nullptr, 0, 0,
     Allocates::cxxHeapOnly},
    {"empty registration file", ovplexerr_resourceNotFound, kCreateTrelon, "empty", text(""), 0, 0},
    {"invalid JSON", ovplexerr_resourceNotFound, kCreateTrelon, "invalid",
     text("{\"ovtrelon_lib_win32\":\"x\"} [2]"), 0, 0},
    {"no library path", ovplexerr_invalidParameter, kCreateTrelon, "nokey",
     text("{\"ovtrelon_lib\":\"x\"}"), 0, 0},
    {"unterminated path variable", ovplexerr_invalidParameter, kCreateTrelon, "unterminated",
     [] { return registration("$_tempDir"); }, 0, 0},
    {"registry value missing", ovplexerr_resourceNotFound, kCreateTrelon, "novalue",
     [] { return registration("$_ovSharedDir/$noSuchValue\\x" + kLibrarySuffix); }, 0, 0},
    {"registry key missing", ovplexerr_resourceNotFound, kCreateTrelon, "unkeyed",
     [] { return registration("$libFolder\\x" + kLibrarySuffix); }, kNoPluginKey, 0},
    {"library does not load", ovplexerr_invalidParameter, kCreateTrelon, "noload",
     [] { return registration("absent" + kLibrarySuffix); }, 0, 0},
    {"library cut short", ovplexerr_invalidParameter, kCreateTrelon, "cutshort",
     [] { return registration("$_ovSharedDir/cutShort" + kLibrarySuffix); }, 0, 0},
    {"library is no image", ovplexerr_invalidParameter, kCreateTrelon, "noimage",
     [] { return registration("$_ovSharedDir/notAnImage" + kLibrarySuffix); }, 0, 0},
    // Its description shows the path's ill-formed UTF-8 as U+FFFD.
    {"library path not UTF-8", ovplexerr_invalidParameter, kCreateTrelon, "notutf8",
     [] { return "{\"ovtrelon_lib_win32\":\"absent\xFF\xC0\xAE\xE2\x82" + kLibrarySuffix + "\"}"; },
     0, 0},
    {"no entry point", ovplexerr_invalidParameter, kCreateTrelon, "nosym",
     [] { return plugin("plugin_nosym"); }, 0, 0},
    {"plug-in fails", kTestPluginFailureCode, kCreateTrelon, "fails",
     [] { return plugin("plugin_fails"); }, 0, 0},
    {"plug-in returns null", ovplexerr_invalidParameter, kCreateTrelon, "null",
     [] { return plugin("plugin_null"); }, 0, 0},
    {"translator without release", ovplexerr_invalidParameter, kCreateTrelon, "norelease",
     [] { return plugin("plugin_norelease"); }, 0, 0},
#ifndef _WIN32
    // Plug-ins as they are shipped: one that finds its dependency beside it
    // through $ORIGIN, one that asks for its own file, one reached through a
    // link, and one whose dependency lacks the version it needs.
    {"dependency beside the plug-in", 0, kCreateTrelon, "origin",
     [] { return plugin("plugin_uses_dependency"); }, 0, 0},
    {"plug-in names its file", 0, kCreateTrelon, "namesfile",
     [] { return plugin("plugin_names_its_file"); }, 0, 0},
    {"library through a link", 0, kCreateTrelon, "link",
     [] { return registration("$_ovSharedDir/link" + kLibrarySuffix); }, 0, 0},
    {"dependency lacks a version", ovplexerr_invalidParameter, kCreateTrelon, "stale",
     [] { return registration("$_ovSharedDir/stale/plugin" + kLibrarySuffix); }, 0, 0},
    // A plug-in's exception is caught at the call of its entry point. (In the
    // Windows build it ends the process in the plug-in's own runtime.)
    {"plug-in throws its own exception", ovplexerr_softwareFaultPLEXInternalUseOnly, kCreateTrelon,
     "throwsown", [] { return plugin("plugin_throws_own_exception"); }, 0, 0},
    {"plug-in throws an int", ovplexerr_softwareFaultPLEXInternalUseOnly, kCreateTrelon,
     "throwsint", [] { return plugin("plugin_throws_int"); }, 0, 0},
#endif
    {"null session", ovplexerr_invalidParameter, kCreateTrelon, "nullsession",
     [] { return plugin("plugin_ok"); }, kNullSession, 0},
    {"null name", ovplexerr_invalidParameter, kCreateTrelon, "nullname",
     [] { return plugin("plugin_ok"); }, kNullName, 0},
    // The session's index of translators outgrows the buckets it starts
    // with as this translator is linked; without memory for more buckets
    // the translator is still created.
    {"index of translators grows", 0, kCreateTrelon, "grows", [] { return plugin("plugin_ok"); }, 0,
     1 << Session::kFirstBucketBits},
    {"destroyTrelon", 0, PathCase::kDestroyTrelon, "destroy", [] { return plugin("plugin_ok"); }, 0,
     2, Allocates::nothing},
    {"destroySession", 0, PathCase::kDestroySession, "destroyall",
     [] { return plugin("plugin_ok"); }, 0, 2, Allocates::nothing},
};

INSTANTIATE_TEST_SUITE_P(Paths, FaultInjection, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             std::string name;
                             for (const char* c = info.param.label; *c != 0; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace
