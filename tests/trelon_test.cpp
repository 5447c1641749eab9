// Translators created by name through the shared library, as a host loads it.
#include "descriptionCheck.h"
#include "hostStatus.h"
#include "ovtrelonmgr.h"
#include "testFiles.h"
#include "testPlugin.h"
#include "testRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::ordered_json;
using testsupport::expectFailure;
using testsupport::HostStatus;
using testsupport::isLibraryLoaded;
using testsupport::kInstallerKey;
using testsupport::kLibrarySuffix;
using testsupport::kPluginKeys;
using testsupport::kRegistryRoot;
using testsupport::registrationText;
using testsupport::TemporaryDirectory;
using testsupport::testPluginPath;
using testsupport::TestRegistry;
using testsupport::withBackslashes;
using testsupport::writeFile;

// Fixture with a private directory, a host status and one open session. The destructor body runs
// before the members go, so translators still in the session are released while the directory and
// the status exist. A test that destroys the session itself has to leave null in the pointer, or
// the destructor would destroy it a second time.
class TrelonTest : public ::testing::Test {
protected:
    TrelonTest() : session(ovtrelonmgr_createSession(status.get())) {}
    ~TrelonTest() override { ovtrelonmgr_destroySession(session); }

    // A translator name that no other test uses, so that registry keys
    // named after it never collide between tests running at the same time.
    std::string uniqueName() const {
        // The folder's own name separates fixtures, the counter separates names within one test:
        // two calls in a folder "abc" give "tabc0" and "tabc1". The counter is mutable so that
        // const helpers can advance it.
        return "t" + std::filesystem::u8path(directory.path()).filename().u8string() +
               std::to_string(names++);
    }

    std::string writeRegistration(const std::string& name, const std::string& text) const {
        // The manager is given a bare name and a directory, so the file has to be called name plus
        // ".json" to be found by create().
        const std::string path = directory / (name + ".json");
        writeFile(path, text);
        return path;
    }

    // A private copy of a test plug-in, so that whether it is loaded says
    // something about this test alone.
    std::string copyPlugin(const std::string& variant, const std::string& as) const {
        const std::string path = directory / (as + kLibrarySuffix);
        testsupport::copyFile(testPluginPath(variant), path);
        return path;
    }

    // Reports into the fixture's shared status, which carries over from one call to the next. A
    // test that needs a fresh or preset status passes its own HostStatus to the manager directly.
    Trelon* create(const std::string& name) {
        return ovtrelonmgr_createTrelon(session, name.c_str(), status.get(),
                                        directory.path().c_str());
    }

    TemporaryDirectory directory;
    // Has to stay declared before session: members are initialised in declaration order, and the
    // initialiser of session already uses this status.
    HostStatus status;
    Session* session;
    mutable unsigned names = 0;
};

TEST_F(TrelonTest, PassesTheHostsNameAndTheWholeRegistrationTextToThePlugin) {
    const std::string name = uniqueName();
    const std::string text =
        registrationText(copyPlugin("plugin_ok", "ok"), {{"greeting", "hello"}, {"n", 1}});
    // The extra newline is not part of the JSON value, so finding it again in registrationInfo
    // shows that the plug-in gets the file's text as it stands, not a trimmed or re-serialised
    // copy.
    writeRegistration(name, text + "\n");

    Trelon* translator = create(name);
    ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(status.status);
    // The pointer the host receives is the plug-in's own object, so a test may view it as the
    // TestTranslator that the test plug-in made.
    const auto* test = reinterpret_cast<const TestTranslator*>(translator);
    // EXPECT_EQ on C strings compares addresses: the plug-in must be handed the host's own
    // pointer. The next check compares the characters of the name the translator holds.
    EXPECT_EQ(test->nameArgument, name.c_str());
    EXPECT_STREQ(test->name, name.c_str());
    EXPECT_EQ(std::string(test->registrationInfo), text + "\n");
    EXPECT_EQ(status.status.code, 0);
    EXPECT_EQ(status.status.json, nullptr);
}

// The whole road of one request: the default directory from the shared
// directory in the registry, and a library path with a built-in and a
// registry variable.
TEST_F(TrelonTest, FindsTheRegistrationInTheDefaultDirectoryAndExpandsTheLibraryPath) {
    const std::string name = uniqueName();
    TestRegistry installer(kInstallerKey, kRegistryRoot);
    // Written as raw UTF-16 units with a trailing backslash and an explicit terminating zero. The
    // libFolder value below has neither, so both forms of a stored string are read.
    installer.setUnits("", "OVSHAREDDIR",
                       std::filesystem::u8path(directory.path() + "\\").u16string() + u'\0');
    // The key is named after the translator, which is why this test needs a name that no parallel
    // test shares.
    TestRegistry pluginKey(kPluginKeys + name, kRegistryRoot);
    pluginKey.setUnits("", "libFolder", u"libs");

    const std::string libraries = directory / "libs";
    std::filesystem::create_directories(std::filesystem::u8path(libraries));
    testsupport::copyFile(testPluginPath("plugin_ok"),
                          libraries + testsupport::kPathSeparator + "demo" + kLibrarySuffix);
    // The default directory is ovtrelon/plugins below the shared directory. The registration goes
    // there, while the library sits in libs, so each is found by its own route.
    const std::string plugins = (directory / "ovtrelon") + testsupport::kPathSeparator + "plugins";
    // Both kinds of slash end a variable name here. $_ovSharedDir becomes the test's directory and
    // $libFolder becomes libs, which leads to the demo library copied above even though the shared
    // directory already ends in a backslash.
    writeFile(plugins + testsupport::kPathSeparator + name + ".json",
              registrationText("$_ovSharedDir/$libFolder\\demo" + kLibrarySuffix));

    // A null directory asks for the default one; create() would pass the test's directory and
    // bypass the registry lookup.
    Trelon* translator = ovtrelonmgr_createTrelon(session, name.c_str(), status.get(), nullptr);
    ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(status.status);
    EXPECT_STREQ(reinterpret_cast<const TestTranslator*>(translator)->name, name.c_str());
    EXPECT_TRUE(isLibraryLoaded(libraries + testsupport::kPathSeparator + "demo" + kLibrarySuffix));
}

TEST_F(TrelonTest, ReadsRegistrationsAndLibrariesUnderNonAsciiNames) {
    // The names are spelled as UTF-8 bytes, so the source file's encoding does not matter. A \x
    // escape swallows every hex digit that follows it, so a letter from a to f must not come
    // directly after one. The euro sign lies outside Latin-1, which a conversion through that
    // character set would lose.
    const std::string folder = directory / "r\xC3\xA9gistre \xE2\x82\xAC";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::string library = folder + testsupport::kPathSeparator + "\xC3\xBC" + kLibrarySuffix;
    testsupport::copyFile(testPluginPath("plugin_ok"), library);
    const std::string name = "d\xC3\xA9mo";
    writeFile(folder + testsupport::kPathSeparator + name + ".json", registrationText(library));

    Trelon* translator =
        ovtrelonmgr_createTrelon(session, name.c_str(), status.get(), folder.c_str());
    ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(status.status);
    EXPECT_TRUE(isLibraryLoaded(library));
}

TEST_F(TrelonTest, TwoTranslatorsFromOneRegistrationAreIndependent) {
    // One copy serves both translators, so its load state shows how many of them still hold it:
    // loaded after the first is destroyed, gone after the second.
    const std::string library = copyPlugin("plugin_ok", "shared");
    writeRegistration("twice", registrationText(library));
    Trelon* first = create("twice");
    Trelon* second = create("twice");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    ovtrelonmgr_destroyTrelon(session, first);
    EXPECT_TRUE(isLibraryLoaded(library));
    EXPECT_STREQ(reinterpret_cast<const TestTranslator*>(second)->name, "twice");
    ovtrelonmgr_destroyTrelon(session, second);
    EXPECT_FALSE(isLibraryLoaded(library));
}

// Sessions share nothing, while the loader is shared: eight threads with a
// session each create and destroy translators of one plug-in at the same
// time, failures included. They start together, so that the loads and
// releases of the one library overlap; the library is released with the
// last translator.
TEST_F(TrelonTest, SessionsOnDifferentThreadsDoNotDisturbEachOther) {
    const std::string library = copyPlugin("plugin_ok", "threads");
    writeRegistration("shared", registrationText(library));
    // Points at a file that is never created, so loading fails in every round while other threads
    // load and release the real library.
    writeRegistration("failing", registrationText(directory / ("absent" + kLibrarySuffix)));
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<int> created(kThreads, 0);
    std::vector<int> failedAsExpected(kThreads, 0);
    // Serves as a starting gate: each thread counts itself off once its session exists, then
    // yields until the count is zero.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes t while the threads run;
        // everything else is shared by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            HostStatus own;
            Session* mine = ovtrelonmgr_createSession(own.get());
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                Trelon* translator =
                    ovtrelonmgr_createTrelon(mine, "shared", own.get(), directory.path().c_str());
                // Each thread writes to its own element, so no lock is needed. That holds for int
                // elements but would not for vector<bool>, whose neighbours share storage.
                if (translator != nullptr && own.status.code == 0) ++created[t];
                // A new status per round, kept apart from own: a recorded failure would stay in
                // own and spoil the check for code 0 in later rounds.
                HostStatus failure;
                if (ovtrelonmgr_createTrelon(mine, "failing", failure.get(),
                                             directory.path().c_str()) == nullptr &&
                    failure.status.code == -52005 && failure.status.json != nullptr &&
                    std::string(failure.status.json).find("\"code\":126") != std::string::npos) {
                    ++failedAsExpected[t];
                }
                // Odd rounds destroy their translator at once, even rounds leave it to the
                // session. With 25 rounds that is 12 single releases and 13 at the end of each
                // thread, so both ways of releasing overlap.
                if (round % 2 == 1) ovtrelonmgr_destroyTrelon(mine, translator);
            }
            ovtrelonmgr_destroySession(mine);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The threads only count, and the comparison happens here after the joins. A single failed
    // round on any thread shows as a number below 25 at that thread's index.
    EXPECT_EQ(created, std::vector<int>(kThreads, kRounds));
    EXPECT_EQ(failedAsExpected, std::vector<int>(kThreads, kRounds));
    EXPECT_FALSE(isLibraryLoaded(library));
}

// The test fills libraries in creation order beforehand; recordRelease fills the other two as the
// releases arrive.
struct ReleaseLog {
    std::vector<std::string> names;
    std::vector<bool> loaded;
    std::vector<std::string> libraries;
};

void OVTRELON_CALL recordRelease(void* context, const TestTranslator* translator) {
    auto* log = static_cast<ReleaseLog*>(context);
    log->names.push_back(translator->name);
    // Runs inside the release, so it sees whether the library is still loaded at that moment. The
    // name was pushed just before, so size minus one is this release's index: the second release
    // is checked against libraries[1]. That pairing relies on releases coming in creation order,
    // which the test checks through names.
    log->loaded.push_back(isLibraryLoaded(log->libraries[log->names.size() - 1]));
}

TEST_F(TrelonTest, DestroyingTheSessionReleasesOldestFirstEachWhileItsLibraryIsLoaded) {
    ReleaseLog log;
    for (const char* name : {"X", "Y", "Z"}) {
        // A separate copy per translator: with one shared file, the translators still alive would
        // keep it loaded and hide a library released too early.
        log.libraries.push_back(copyPlugin("plugin_ok", std::string("lib") + name));
        writeRegistration(name, registrationText(log.libraries.back()));
        auto* translator = reinterpret_cast<TestTranslator*>(create(name));
        ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(status.status);
        translator->onRelease = recordRelease;
        translator->releaseContext = &log;
    }
    ovtrelonmgr_destroySession(session);
    // Keeps the fixture's destructor from destroying the same session again.
    session = nullptr;
    EXPECT_EQ(log.names, (std::vector<std::string>{"X", "Y", "Z"}));
    EXPECT_EQ(log.loaded, (std::vector<bool>{true, true, true}));
    for (const std::string& library : log.libraries)
        EXPECT_FALSE(isLibraryLoaded(library)) << library;
}

TEST_F(TrelonTest, AWarningOfThePluginIsDroppedAndTheHostsStatusKept) {
    // Uses the plug-in where it lies, without a copy, because this test does not look at whether
    // the library is loaded.
    writeRegistration("warns", registrationText(testPluginPath("plugin_warns")));
    Trelon* translator = create("warns");
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(status.status.code, 0);
    EXPECT_EQ(status.status.json, nullptr);

    // A positive code is a warning and does not stop the call. The host's own 3 and its text must
    // come through, neither cleared by the success nor replaced by the plug-in's warning.
    HostStatus warned(3, "{\"host\":1}");
    translator = ovtrelonmgr_createTrelon(session, "warns", warned.get(), directory.path().c_str());
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(warned.status.code, 3);
    EXPECT_EQ(testsupport::descriptionOf(warned.status), "{\"host\":1}");
}

// One registration per way of failing, each with the members that identify it.
TEST_F(TrelonTest, EveryFailureReachesTheHostWithItsCodeAndDescription) {
    struct Case {
        const char* what;
        std::string text;  // the registration; no file at all when null
        // Decides whether a file is written at all. The first two cases both have an empty text,
        // and this flag alone tells a missing file from an empty one.
        bool writeFile;
        int32_t code;
        const char* errorConstant;
        // A partial check: members not listed here are not compared, and with an empty list the
        // code and the error constant still are.
        std::vector<std::pair<std::string, ordered_json>> members;  // JSON pointer, value
    };
    const std::string missingLibrary = directory / ("absent" + kLibrarySuffix);
    // Registrations that cannot be read or parsed, and unknown variables, give -52006; the other
    // cases give -52005. In "second value" the object parses and error_pos holds the rest, "[2]".
    // "$_tempDir" is refused because no slash ends the name, while "$noSuchVariable\x" is well
    // formed and fails in the registry lookup. In "escaped zero" the path begins with a zero
    // character, so it is reported as empty. 126 and 127 are the Win32 codes for a module and a
    // procedure not found.
    const Case cases[] = {
        {"no file", "", false, -52006, "ovplexerr_resourceNotFound", {}},
        {"empty file",
         "",
         true,
         -52006,
         "ovplexerr_resourceNotFound",
         {{"/ovtrelon_debug/ovtrelondll", "registration info file empty"}}},
        {"one space",
         " ",
         true,
         -52006,
         "ovplexerr_resourceNotFound",
         {{"/ovtrelon_debug/ovtrelondll", "registration info json invalid"},
          {"/ovtrelon_debug/json", " "},
          {"/ovtrelon_debug/error_pos", ""},
          {"/ovtrelon_debug/jpar_error", "jpar_errorDoubleQuoteExpected"}}},
        {"second value",
         "{\"a\":1} [2]",
         true,
         -52006,
         "ovplexerr_resourceNotFound",
         {{"/ovtrelon_debug/error_pos", "[2]"},
          {"/ovtrelon_debug/jpar_error", "jpar_errorTrailingChar"}}},
        {"no key",
         "{\"ovtrelon_lib\":\"x\"}",
         true,
         -52005,
         "ovplexerr_invalidParameter",
         {{"/ovtrelon_debug/ovtrelondll", "could not get key from registrationInfo"},
          {"/ovtrelon_debug/key", "ovtrelon_lib_win32"},
          {"/ovtrelon_debug/registrationInfo", "{\"ovtrelon_lib\":\"x\"}"}}},
        {"empty path",
         registrationText(""),
         true,
         -52005,
         "ovplexerr_invalidParameter",
         {{"/ovtrelon_debug/ovtrelondll", "could not get key from registrationInfo"}}},
        {"unterminated variable",
         registrationText("$_tempDir"),
         true,
         -52005,
         "ovplexerr_invalidParameter",
         {{"/ovtrelon_debug/ovtrelondll", "plugin dll path invalid"},
          {"/ovtrelon_debug/dllPath", "$_tempDir"},
          {"/file", "source\\ovtrelonmgr/ovtrelonmgr"}}},
        {"unknown variable",
         registrationText("$noSuchVariable\\x" + kLibrarySuffix),
         true,
         -52006,
         "ovplexerr_resourceNotFound",
         {{"/ovhosk_debug/desc", "RegOpenKeyEx failed"}}},
        {"missing library",
         registrationText(missingLibrary),
         true,
         -52005,
         "ovplexerr_invalidParameter",
         {{"/ovdynlib_debug/debug", "failed to ovdynlib_load library"},
          {"/ovdynlib_debug/path", withBackslashes(missingLibrary)},
          {"/internal_error/api", "win32"},
          {"/internal_error/code", 126}}},
        {"escaped zero",
         "{\"ovtrelon_lib_win32\":\"\\u0000x\"}",
         true,
         -52005,
         "ovplexerr_invalidParameter",
         {{"/ovdynlib_debug/path", ""}}},
        {"no entry point",
         registrationText(testPluginPath("plugin_nosym")),
         true,
         -52005,
         "ovplexerr_invalidParameter",
         {{"/ovdynlib_debug/debug", "failed to get symbol"},
          {"/ovdynlib_debug/ovdynlib_symbol", "ovtrelon_exported_create"},
          {"/internal_error/code", 127}}},
        {"plug-in returns null",
         registrationText(testPluginPath("plugin_null")),
         true,
         -52005,
         "ovplexerr_invalidParameter",
         {{"/ovtrelon_debug/ovtrelondll", "plugin returned no translator"},
          {"/file", "source\\ovtrelonmgr\\main"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name per case, so that "no file" and the cases after it cannot pick up a
        // registration written by another case.
        const std::string name = uniqueName();
        if (c.writeFile) writeRegistration(name, c.text);
        // A fresh status per case, because a failure already recorded would be kept in place of
        // the next one.
        HostStatus host;
        EXPECT_EQ(
            ovtrelonmgr_createTrelon(session, name.c_str(), host.get(), directory.path().c_str()),
            nullptr);
        EXPECT_EQ(host.status.code, c.code);
        const ordered_json description = expectFailure(host.status, c.errorConstant);
        for (const auto& [pointer, value] : c.members) {
            // A member that is absent yields null instead of an exception, so it shows up as a
            // mismatch together with the whole description.
            EXPECT_EQ(description.value(ordered_json::json_pointer(pointer), ordered_json()), value)
                << pointer << " in " << description;
        }
        EXPECT_TRUE(testsupport::layoutIsIntact(host.status));
    }
}

// What a stream with exceptions on says when it cannot go on.
std::string aStreamsOwnFailure() {
    std::ios stream(nullptr);  // without a buffer: bad from the start
    try {
        // Setting the mask throws at once when the stream's state already contains a masked bit,
        // so no read is needed to provoke the failure.
        stream.exceptions(std::ios::badbit);
    } catch (const std::ios_base::failure& failure) {
        // The wording belongs to the standard library in use, so it is obtained at run time rather
        // than written into the test.
        return failure.what();
    }
    return "a stream without a buffer did not throw";
}

TEST_F(TrelonTest, AMissingOrUnreadableFileIsTheStreamFailure) {
    // A directory under the registration's name: the path exists but cannot be read as a file.
    // "nowhere" has no entry at all, and both must end in the same failure.
    std::filesystem::create_directories(std::filesystem::u8path(directory / "folder.json"));
    const std::string streamsText = aStreamsOwnFailure();
    for (const char* name : {"nowhere", "folder"}) {
        SCOPED_TRACE(name);
        HostStatus host;
        EXPECT_EQ(ovtrelonmgr_createTrelon(session, name, host.get(), directory.path().c_str()),
                  nullptr);
        EXPECT_EQ(host.status.code, -52006);
        const ordered_json description = expectFailure(host.status, "ovplexerr_resourceNotFound");
        EXPECT_EQ(description.value("file", ""), "source\\ovtrelonmgr\\main");
        EXPECT_EQ(description.value("std_exception_what", ""), streamsText);
    }
}

TEST_F(TrelonTest, APluginFailureReachesTheHostUnchanged) {
    // A private copy, since the last check needs to know that the failed create has let go of the
    // library.
    const std::string library = copyPlugin("plugin_fails", "fails");
    writeRegistration("fails", registrationText(library));
    EXPECT_EQ(create("fails"), nullptr);
    // The plug-in's code and text are compared with its own constants: the manager must neither
    // translate the code nor wrap the text in a description of its own.
    EXPECT_EQ(status.status.code, kTestPluginFailureCode);
    EXPECT_EQ(testsupport::descriptionOf(status.status), kTestPluginFailureText);
    EXPECT_FALSE(isLibraryLoaded(library));
}

TEST_F(TrelonTest, TheHostsStatusFollowsTheFirstFailureRule) {
    // An empty registration is a dependable failure of the manager, -52006, used by the three
    // blocks below with a different starting status each time.
    writeRegistration("empty", "");
    {
        // The host starts with a warning, which a failure replaces: 3 becomes -52006 and the old
        // text gives way to the new description.
        HostStatus warned(3, "{\"host\":1}");
        EXPECT_EQ(
            ovtrelonmgr_createTrelon(session, "empty", warned.get(), directory.path().c_str()),
            nullptr);
        EXPECT_EQ(warned.status.code, -52006);
        EXPECT_EQ(expectFailure(warned.status,
                                "ovplexerr_resourceNotFound")["ovtrelon_debug"]["ovtrelondll"],
                  "registration info file empty");
    }
    {
        // The host starts with a failure, which is kept: the code stays -7 and the text is
        // untouched, although the create still returns null.
        HostStatus failed(-7, "{\"host\":1}");
        EXPECT_EQ(
            ovtrelonmgr_createTrelon(session, "empty", failed.get(), directory.path().c_str()),
            nullptr);
        EXPECT_EQ(failed.status.code, -7);
        EXPECT_EQ(testsupport::descriptionOf(failed.status), "{\"host\":1}");
    }
    {
        // The host's allocator refuses the memory for the description. The code must arrive all
        // the same, with the text left null.
        HostStatus refusing(0, nullptr, testsupport::refusingReallocJson);
        EXPECT_EQ(
            ovtrelonmgr_createTrelon(session, "empty", refusing.get(), directory.path().c_str()),
            nullptr);
        EXPECT_EQ(refusing.status.code, -52006);
        EXPECT_EQ(refusing.status.json, nullptr);
    }
}

TEST_F(TrelonTest, NullArgumentsAreReportedAndNeverFollowed) {
    // Without a status there is nowhere to report to, so the null result is the only sign of
    // failure.
    EXPECT_EQ(ovtrelonmgr_createTrelon(session, "x", nullptr, nullptr), nullptr);
    struct Case {
        Session* session;
        const char* name;
        const char* argument;
    };
    // The directory is null in both cases too, but that is a permitted value meaning the default
    // one, so the description must name the session or the name instead.
    for (const Case c : {Case{nullptr, "x", "session"}, Case{session, nullptr, "name"}}) {
        SCOPED_TRACE(c.argument);
        HostStatus host;
        EXPECT_EQ(ovtrelonmgr_createTrelon(c.session, c.name, host.get(), nullptr), nullptr);
        EXPECT_EQ(host.status.code, -52005);
        const ordered_json description = expectFailure(host.status, "ovplexerr_invalidParameter");
        EXPECT_EQ(description["ovtrelon_debug"]["argument"], c.argument);
    }
}

// A translator's release must not let an exception out; one that does ends
// the process through std::terminate, with the plug-in still loaded, from
// either destroy function.
TEST_F(TrelonTest, AnExceptionOutOfReleaseEndsTheProcess) {
    // In this style the child process runs the test again from its start up to the death
    // statement, instead of continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    writeRegistration("throws", registrationText(testPluginPath("plugin_release_throws")));
    // The lambdas create the translator as well as destroy it, so this happens in the child alone.
    // The parent's session never holds a translator whose release throws, and the fixture can
    // destroy it normally.
    const auto viaDestroyTrelon = [this] { ovtrelonmgr_destroyTrelon(session, create("throws")); };
    const auto viaDestroySession = [this] {
        create("throws");
        ovtrelonmgr_destroySession(session);
    };
    // This is the message libstdc++ prints from its terminate handler. Matching it tells an
    // escaped exception from a crash of another kind.
    EXPECT_DEATH(viaDestroyTrelon(), "terminate called after throwing an instance of");
    EXPECT_DEATH(viaDestroySession(), "terminate called after throwing an instance of");
}

// What a translator's release, or the entry point of plugin_hook, does on
// the session it runs in.
struct Reentry {
    enum Kind { kNone, kDestroySession, kDestroyTrelon, kCreateTrelon } kind = kNone;
    std::string target;  // the translator to destroy, or to create
};

// A translator of the test below: created from its own copy of plugin_hook,
// whose entry point calls back with this record as the context.
struct Reentrant {
    std::string label;
    Reentry onCreate;
    Reentry onRelease;
    // When false, the registration is still prepared but the creation is left to the step or to a
    // callback. Plans that omit the value, such as {"X", {}, {}}, get true.
    bool createdFirst = true;  // created before the step under test
};

// Scripts what callbacks do. prepare() writes the address of a Record into a registration, the
// plug-in's entry point passes it to created(), and created() hooks released() into the new
// translator. Both callbacks then run their part of the plan through reenter().
class ReentrancyTest : public TrelonTest {
protected:
    struct Record {
        ReentrancyTest* test;
        Reentrant plan;
    };

    // Static, because the plug-in calls it through a plain function pointer; the running test is
    // reached through the record.
    static void OVTRELON_CALL created(void* context, TestTranslator* translator, Status*) {
        auto* record = static_cast<Record*>(context);
        // The release hook must be in place before reenter(): if the plan destroys the session,
        // this translator is released before its create returns, and that release has to be
        // logged.
        translator->onRelease = released;
        translator->releaseContext = record;
        record->test->reenter(record->plan.onCreate);
    }

    static void OVTRELON_CALL released(void* context, const TestTranslator*) {
        auto* record = static_cast<Record*>(context);
        // Logged before the plan runs, so a release nested inside this one appears after it. When
        // X's release destroys Z, the log reads X, Z.
        record->test->releases.push_back(record->plan.label);
        record->test->reenter(record->plan.onRelease);
    }

    void reenter(const Reentry& reentry) {
        switch (reentry.kind) {
            case Reentry::kNone:
                return;
            case Reentry::kDestroySession:
                // The pointer is left as it is, since outer calls on the same session may still be
                // running and later callbacks may use it again.
                ovtrelonmgr_destroySession(session);
                return;
            case Reentry::kDestroyTrelon:
                // A label that was never created makes at() throw, whereas operator[] would
                // quietly insert a null pointer.
                ovtrelonmgr_destroyTrelon(session, translators.at(reentry.target));
                return;
            case Reentry::kCreateTrelon: {
                // A status of its own keeps the nested create's result apart from that of the
                // outer call, which is checked separately.
                HostStatus inner;
                Trelon* translator = ovtrelonmgr_createTrelon(
                    session, reentry.target.c_str(), inner.get(), directory.path().c_str());
                if (translator != nullptr) translators[reentry.target] = translator;
                innerCodes.push_back(inner.status.code);
                return;
            }
        }
    }

    void prepare(const Reentrant& plan) {
        // The record's address goes into the registration, so it must not move when further plans
        // are added. A deque keeps references to its elements valid on push_back; a vector might
        // reallocate.
        records.push_back(Record{this, plan});
        std::ostringstream hook;
        // Two bare hexadecimal addresses joined by a comma: a function at 0x401000 and a record at
        // 0x5000 give "401000,5000". They are meaningful because the plug-in is loaded into this
        // same process.
        hook << std::hex << reinterpret_cast<uintptr_t>(&created) << ','
             << reinterpret_cast<uintptr_t>(&records.back());
        libraries[plan.label] = copyPlugin("plugin_hook", "lib" + plan.label);
        // Labels recur from case to case, so this rewrites the file of the same name with the
        // current record's address.
        writeRegistration(plan.label, registrationText(libraries[plan.label],
                                                       {{kTestPluginHookMember, hook.str()}}));
    }

    std::deque<Record> records;
    std::map<std::string, std::string> libraries;
    std::map<std::string, Trelon*> translators;
    std::vector<std::string> releases;
    std::vector<int32_t> innerCodes;  // of the creates made from callbacks
};

// A plug-in's entry point or a translator's release that calls the manager
// back on its own session, even to destroy it: every translator is released
// exactly once, while its library is loaded, and a session destroyed during
// a call goes when the outermost call ends. A translator created into a
// session whose destruction is under way is released at once, and its
// create returns null.
TEST_F(ReentrancyTest, CallsBackIntoTheSameSessionAreSafe) {
    using R = Reentry;
    struct Case {
        const char* what;
        std::vector<Reentrant> translators;
        // The step: destroy the session, destroy one translator, or create
        // one.
        R step;
        std::vector<std::string> releases;  // during the step, in order
        // True when the step itself ends the session; the test must then not destroy it again.
        bool sessionGone;
        // Zero means that the create must return a translator, any other value that it must return
        // null.
        int32_t stepCode;  // of a create step
        std::vector<int32_t> innerCodes;
    };
    const std::string destroyed = "session destroyed during the call";
    // The fixture's session is not needed, as each case opens its own below.
    ovtrelonmgr_destroySession(session);
    // In the first case X exists and H's entry point destroys the session: H is released as its
    // create ends, then X, and the create returns null. When Y is destroyed and its release
    // destroys the session, the remaining translators follow oldest first: Y, X, Z. In the last
    // case X's release creates H, which is released at once, before Y.
    const Case cases[] = {
        {"the entry point destroys the session",
         {{"X", {}, {}}, {"H", {R::kDestroySession, ""}, {}, false}},
         {R::kCreateTrelon, "H"},
         {"H", "X"},
         true,
         ovplexerr_invalidParameter,
         {}},
        {"the entry point creates a translator in the session",
         {{"H", {R::kCreateTrelon, "W"}, {}, false}, {"W", {}, {}, false}},
         {R::kCreateTrelon, "H"},
         {},
         false,
         0,
         {0}},
        {"a release destroys the session while the session is destroyed",
         {{"X", {}, {R::kDestroySession, ""}}, {"Y", {}, {}}, {"Z", {}, {}}},
         {R::kDestroySession, ""},
         {"X", "Y", "Z"},
         true,
         0,
         {}},
        {"a release destroys the session while its translator is destroyed",
         {{"X", {}, {}}, {"Y", {}, {R::kDestroySession, ""}}, {"Z", {}, {}}},
         {R::kDestroyTrelon, "Y"},
         {"Y", "X", "Z"},
         true,
         0,
         {}},
        {"a release destroys its own translator",
         {{"X", {}, {R::kDestroyTrelon, "X"}}, {"Y", {}, {}}},
         {R::kDestroyTrelon, "X"},
         {"X"},
         false,
         0,
         {}},
        {"a release destroys its own translator while the session is destroyed",
         {{"X", {}, {R::kDestroyTrelon, "X"}}, {"Y", {}, {}}},
         {R::kDestroySession, ""},
         {"X", "Y"},
         true,
         0,
         {}},
        {"a release destroys a later translator while the session is destroyed",
         {{"X", {}, {R::kDestroyTrelon, "Z"}}, {"Y", {}, {}}, {"Z", {}, {}}},
         {R::kDestroySession, ""},
         {"X", "Z", "Y"},
         true,
         0,
         {}},
        {"a release creates a translator while the session is destroyed",
         {{"X", {}, {R::kCreateTrelon, "H"}}, {"Y", {}, {}}, {"H", {}, {}, false}},
         {R::kDestroySession, ""},
         {"X", "H", "Y"},
         true,
         0,
         {ovplexerr_invalidParameter}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostStatus setup;
        session = ovtrelonmgr_createSession(setup.get());
        records.clear();
        libraries.clear();
        translators.clear();
        releases.clear();
        innerCodes.clear();
        // Every registration is written before the first create, so a callback can create any
        // label of the case by name.
        for (const Reentrant& plan : c.translators) prepare(plan);
        for (const Reentrant& plan : c.translators) {
            if (!plan.createdFirst) continue;
            translators[plan.label] = create(plan.label);
            ASSERT_NE(translators[plan.label], nullptr) << testsupport::descriptionOf(setup.status);
        }

        HostStatus host;
        // A create step is made here rather than through reenter(), which would add its code to
        // innerCodes and keep its status out of reach.
        if (c.step.kind == R::kCreateTrelon) {
            Trelon* translator = ovtrelonmgr_createTrelon(session, c.step.target.c_str(),
                                                          host.get(), directory.path().c_str());
            EXPECT_EQ(translator == nullptr, c.stepCode != 0);
            if (translator != nullptr) translators[c.step.target] = translator;
            EXPECT_EQ(host.status.code, c.stepCode);
            if (c.stepCode != 0) {
                EXPECT_EQ(expectFailure(host.status, "ovplexerr_invalidParameter")
                              .value(ordered_json::json_pointer("/ovtrelon_debug/ovtrelondll"), ""),
                          destroyed);
            }
        } else {
            reenter(c.step);
        }
        // Compared before the session is cleaned up below, because that adds the releases of the
        // translators still alive.
        EXPECT_EQ(releases, c.releases);
        EXPECT_EQ(innerCodes, c.innerCodes);
        for (const std::string& label : c.releases) {
            EXPECT_FALSE(isLibraryLoaded(libraries[label])) << label;
        }

        // The rest goes with the session; nothing is released twice.
        if (!c.sessionGone) ovtrelonmgr_destroySession(session);
        session = nullptr;
        // Sorting a copy brings equal labels together, so one look at neighbours finds a repeat,
        // and the original order stays intact.
        std::vector<std::string> once = releases;
        std::sort(once.begin(), once.end());
        EXPECT_EQ(std::adjacent_find(once.begin(), once.end()), once.end()) << "released twice";
        // By now the session is gone in each case, so this covers translators that outlived the
        // step as well, such as H and W of the second case.
        for (const auto& [label, library] : libraries) {
            EXPECT_FALSE(isLibraryLoaded(library)) << label;
        }
    }
}

}  // namespace
