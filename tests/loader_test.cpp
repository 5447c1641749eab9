// Plug-ins loaded as they are shipped: several libraries side by side, a
// library that finds another beside it through $ORIGIN, one that asks where
// its own code lies, one reached through a symbolic link, one whose
// dependency lacks a symbol version it needs, and a file put in the place of
// the one that was looked at. It links the internal library for the seam's
// switch between the look at a file and its load, and its counts.
#include "descriptionCheck.h"
#include "hostStatus.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_posix_testing.h"
#include "ovhosk/platform/platform_testing.h"
#include "stderrCapture.h"
#include "testFiles.h"
#include "testPlugin.h"
#include <ovtrelonmgr.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::HostStatus;
using testsupport::kLibrarySuffix;
using testsupport::registrationText;
using testsupport::TemporaryDirectory;
using testsupport::testPluginPath;

class LoaderTest : public ::testing::Test {
protected:
    LoaderTest() : session(ovtrelonmgr_createSession(setup.get())) {}
    ~LoaderTest() override { ovtrelonmgr_destroySession(session); }

    // Copies the library built as target into this test's directory as name.
    std::string copy(const std::string& target, const std::string& name) const {
        const std::string path = directory / name;
        testsupport::copyFile(testPluginPath(target), path);
        return path;
    }

    // Writes the registration name naming library and creates a translator
    // of it, in the test's session or the one given.
    TestTranslator* create(const std::string& name, const std::string& library, HostStatus& host,
                           Session* in = nullptr) {
        testsupport::writeFile(directory / (name + ".json"), registrationText(library));
        return reinterpret_cast<TestTranslator*>(ovtrelonmgr_createTrelon(
            in != nullptr ? in : session, name.c_str(), host.get(), directory.path().c_str()));
    }

    TemporaryDirectory directory;
    HostStatus setup;
    Session* session;
};

// Libraries loaded one after another, one of them twice before the other:
// every translator comes from the entry point of the library its
// registration names.
TEST_F(LoaderTest, EachLibraryRunsItsOwnEntryPoint) {
    const std::string a = copy("plugin_ok", "a" + kLibrarySuffix);
    const std::string b = copy("plugin_names_its_file", "b" + kLibrarySuffix);
    struct Step {
        const char* name;
        const std::string& library;
        const char* variant;
    };
    const Step steps[] = {{"a", a, "creates"},        {"a", a, "creates"},
                          {"b", b, "names its file"}, {"a", a, "creates"},
                          {"b", b, "names its file"}, {"b", b, "names its file"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        HostStatus host;
        const TestTranslator* translator = create(step.name, step.library, host);
        ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(host.status);
        EXPECT_STREQ(translator->variant, step.variant);
        if (translator->file != nullptr) {
            EXPECT_EQ(translator->file, b);
        }
    }
}

// dladdr names the plug-in's own file as the host gave it, directly or
// through a symbolic link, so that a plug-in finds its files beside it.
TEST_F(LoaderTest, APluginIsToldItsOwnFile) {
    const std::string direct = copy("plugin_names_its_file", "direct" + kLibrarySuffix);
    const std::string target = copy("plugin_names_its_file", "target" + kLibrarySuffix);
    const std::string link = directory / ("link" + kLibrarySuffix);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& path : {direct, link}) {
        SCOPED_TRACE(path);
        HostStatus host;
        const TestTranslator* translator = create("self", path, host);
        ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(host.status);
        ASSERT_NE(translator->file, nullptr);
        EXPECT_EQ(translator->file, path);
        EXPECT_TRUE(testsupport::isLibraryLoaded(path));
    }
    // The target itself, once loaded through the link, is the same library.
    HostStatus host;
    const TestTranslator* translator = create("target", target, host);
    ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(host.status);
    EXPECT_STREQ(translator->variant, "names its file");
}

// A plug-in beside an older copy of its dependency, without the symbol
// version it needs, fails, with a loader text that names the plug-in, in the description
// and in the trace alike; linked with $ORIGIN as its only search path, it
// finds the right library beside it.
TEST_F(LoaderTest, ADependencyBesideThePluginIsFoundThroughOrigin) {
    const std::string dependency = "libovtrelon_test_dependency" + kLibrarySuffix;
    ASSERT_EQ(mkdir((directory / "good").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((directory / "stale").c_str(), 0700), 0);
    const std::string good = copy("plugin_uses_dependency", "good/plugin" + kLibrarySuffix);
    copy("libovtrelon_test_dependency", "good/" + dependency);
    const std::string stale = copy("plugin_uses_dependency", "stale/plugin" + kLibrarySuffix);
    copy("libovtrelon_test_dependency_v1", "stale/" + dependency);

    for (const char* trace : {"0", "json", "1"}) {
        SCOPED_TRACE(trace);
        testsupport::ScopedEnvironmentVariable debug("OVTRELON_DEBUG", trace);
        testsupport::StderrCapture capture;
        // A session created under the switch, which it keeps.
        HostStatus own;
        Session* traced = ovtrelonmgr_createSession(own.get());
        HostStatus failed;
        EXPECT_EQ(create("stale", stale, failed, traced), nullptr);
        ovtrelonmgr_destroySession(traced);
        const std::string lines = capture.finish();
        const testsupport::OrderedJson description =
            testsupport::expectFailure(failed.status, "ovplexerr_invalidParameter");
        const std::string text = description["internal_error"].value("string", "");
        EXPECT_NE(text.find("version `V_2' not found (required by " + stale + ")"),
                  std::string::npos)
            << text;
        for (const std::string& output : {testsupport::descriptionOf(failed.status), lines}) {
            EXPECT_EQ(output.find("/proc/"), std::string::npos) << output;
        }
        if (std::string(trace) != "0") {
            EXPECT_NE(lines.find(stale), std::string::npos) << lines;
        }
    }

    // After the stale ones, as the loader would take a dependency of that
    // name that is loaded already.
    HostStatus host;
    const TestTranslator* translator = create("good", good, host);
    ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(host.status);
    EXPECT_EQ(translator->dependencyValue, kTestDependencyValue);
}

// Where the file that was looked at is replaced before the loader opens its
// path, the library loaded is not the one looked at: it is unloaded and the
// load fails. The next load looks at the new file and takes it.
const std::string* swapSource = nullptr;

void swapInPlace(const char* file) {
    if (swapSource != nullptr) std::rename(swapSource->c_str(), file);
}

TEST_F(LoaderTest, AFileSwappedBetweenItsCheckAndItsLoadIsRefused) {
    const std::string library = copy("plugin_ok", "swapped" + kLibrarySuffix);
    const std::string replacement = copy("plugin_names_its_file", "replacement" + kLibrarySuffix);
    swapSource = &replacement;
    ovhosk::platform::testing::setBeforeLibraryLoad(swapInPlace);
    const auto before = ovhosk::platform::testing::loaderCounts();
    HostStatus host;
    EXPECT_EQ(create("swapped", library, host), nullptr);
    ovhosk::platform::testing::setBeforeLibraryLoad(nullptr);
    swapSource = nullptr;
    const auto after = ovhosk::platform::testing::loaderCounts();
    EXPECT_EQ(after.loads - before.loads, after.unloads - before.unloads);
    EXPECT_FALSE(testsupport::isLibraryLoaded(library));

    const testsupport::OrderedJson description =
        testsupport::expectFailure(host.status, "ovplexerr_invalidParameter");
    EXPECT_EQ(description["ovdynlib_debug"]["path"], testsupport::withBackslashes(library));
    EXPECT_EQ(description["internal_error"],
              (testsupport::OrderedJson{
                  {"api", "win32"},
                  {"code", ovhosk::platform::kErrorModNotFound},
                  {"string", library + ": the file changed between its check and its load"}}));

    HostStatus again;
    const TestTranslator* translator = create("swapped", library, again);
    ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(again.status);
    EXPECT_STREQ(translator->variant, "names its file");
}

// What no loader that loads by path can prevent: a file renamed over the
// library's path after the check is mapped, and its constructors run in the
// host, before the comparison refuses it; a file cut short renamed in ends
// the host inside the system loader, before any comparison.
TEST_F(LoaderTest, AFileRenamedInAfterTheCheckRunsBeforeItIsRefused) {
    const std::string library = copy("plugin_ok", "renamed" + kLibrarySuffix);
    const std::string replacement = copy("plugin_marks_its_load", "marks" + kLibrarySuffix);
    testsupport::ScopedEnvironmentVariable mark(kTestPluginLoadMark);
    swapSource = &replacement;
    ovhosk::platform::testing::setBeforeLibraryLoad(swapInPlace);
    HostStatus host;
    EXPECT_EQ(create("renamed", library, host), nullptr);
    ovhosk::platform::testing::setBeforeLibraryLoad(nullptr);
    swapSource = nullptr;
    testsupport::expectFailure(host.status, "ovplexerr_invalidParameter");
    EXPECT_FALSE(testsupport::isLibraryLoaded(library));
    const char* marked = std::getenv(kTestPluginLoadMark);
    EXPECT_STREQ(marked, "1") << "the refused library's constructor did not run";
}

TEST_F(LoaderTest, AFileCutShortRenamedInAfterTheCheckEndsTheHost) {
    const std::string library = copy("plugin_ok", "cut" + kLibrarySuffix);
    const std::string cut = copy("plugin_ok", "short" + kLibrarySuffix);
    // The headers stay whole; the segments they describe lie past the end.
    ASSERT_EQ(truncate(cut.c_str(), 4096), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto load = [&] {
        swapSource = &cut;
        ovhosk::platform::testing::setBeforeLibraryLoad(swapInPlace);
        HostStatus host;
        create("cut", library, host);
        std::exit(0);
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own handlers turn the signal into a report and an exit.
    EXPECT_DEATH(load(), "");
#else
    EXPECT_EXIT(load(), ::testing::KilledBySignal(SIGBUS), "");
#endif
}

// Changes the process's current folder for a scope.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) {
        char* previous = getcwd(nullptr, 0);
        EXPECT_NE(previous, nullptr);
        if (previous != nullptr) previous_ = previous;
        std::free(previous);
        EXPECT_EQ(chdir(folder.c_str()), 0) << folder;
    }
    ~CurrentFolder() { EXPECT_EQ(chdir(previous_.c_str()), 0); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

    void change(const std::string& folder) { EXPECT_EQ(chdir(folder.c_str()), 0) << folder; }

private:
    std::string previous_;
};

// The loader answers a load with an object it loaded before when the path
// names it again or names the same file, under the name it was first loaded
// by, which may since lead elsewhere. The library that runs is judged by the
// file that is mapped, not by that name: the same file is taken whatever the
// old name leads to now, and another folder's file behind an old relative
// name is refused.
TEST_F(LoaderTest, ALibraryLoadedBeforeIsJudgedByTheFileThatIsMapped) {
    ASSERT_EQ(mkdir((directory / "x").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((directory / "y").c_str(), 0700), 0);
    const std::string x = copy("plugin_ok", "x/p" + kLibrarySuffix);
    const std::string y = copy("plugin_names_its_file", "y/p" + kLibrarySuffix);
    const std::string relative = "./p" + kLibrarySuffix;
    const std::string hardLink = directory / ("hard" + kLibrarySuffix);
    const std::string symbolicLink = directory / ("soft" + kLibrarySuffix);

    struct Case {
        const char* what;
        std::function<void(CurrentFolder&)> first;   // loads a library and keeps it
        std::function<void(CurrentFolder&)> change;  // what happens before the second load
        std::string second;                          // the path of the second load
        const char* variant;                         // what it runs, null when refused
    };
    const Case cases[] = {
        {"a relative name after a change of folder",
         [&](CurrentFolder& folder) { folder.change(directory / "x"); },
         [&](CurrentFolder& folder) { folder.change(directory / "y"); }, x, "creates"},
        {"a hard link since removed",
         [&](CurrentFolder&) { ASSERT_EQ(link(x.c_str(), hardLink.c_str()), 0); },
         [&](CurrentFolder&) { ASSERT_EQ(unlink(hardLink.c_str()), 0); }, x, "creates"},
        {"a symbolic link since repointed",
         [&](CurrentFolder&) { ASSERT_EQ(symlink(x.c_str(), symbolicLink.c_str()), 0); },
         [&](CurrentFolder&) {
             ASSERT_EQ(unlink(symbolicLink.c_str()), 0);
             ASSERT_EQ(symlink(y.c_str(), symbolicLink.c_str()), 0);
         },
         x, "creates"},
        {"an old relative name that now names another folder's file",
         [&](CurrentFolder& folder) { folder.change(directory / "x"); },
         [&](CurrentFolder& folder) { folder.change(directory / "y"); }, relative, nullptr},
    };
    const std::string firstPaths[] = {relative, hardLink, symbolicLink, relative};
    // The system answers for the address of the object's mapping, or lists
    // all mappings as text (older systems): both must find the same file.
    for (const bool asText : {false, true})
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(asText ? "mappings read as text" : "mappings asked for one address");
            ovhosk::platform::testing::setMappingsAsText(asText);
            const Case& c = cases[i];
            SCOPED_TRACE(c.what);
            Session* own = ovtrelonmgr_createSession(setup.get());
            ASSERT_NE(own, nullptr);
            {
                CurrentFolder folder(directory.path());
                c.first(folder);
                HostStatus first;
                testsupport::writeFile(directory / "first.json", registrationText(firstPaths[i]));
                const auto* kept = reinterpret_cast<TestTranslator*>(
                    ovtrelonmgr_createTrelon(own, "first", first.get(), directory.path().c_str()));
                ASSERT_NE(kept, nullptr) << testsupport::descriptionOf(first.status);
                EXPECT_STREQ(kept->variant, "creates");

                c.change(folder);
                HostStatus second;
                testsupport::writeFile(directory / "second.json", registrationText(c.second));
                const auto* translator = reinterpret_cast<TestTranslator*>(ovtrelonmgr_createTrelon(
                    own, "second", second.get(), directory.path().c_str()));
                if (c.variant != nullptr) {
                    EXPECT_NE(translator, nullptr) << testsupport::descriptionOf(second.status);
                    if (translator != nullptr) {
                        EXPECT_STREQ(translator->variant, c.variant);
                    }
                } else {
                    EXPECT_EQ(translator, nullptr);
                    const testsupport::OrderedJson description =
                        testsupport::expectFailure(second.status, "ovplexerr_invalidParameter");
                    EXPECT_EQ(description["internal_error"]["string"],
                              relative + ": the file changed between its check and its load");
                }
            }
            ovtrelonmgr_destroySession(own);
            std::remove(hardLink.c_str());
            std::remove(symbolicLink.c_str());
        }
    ovhosk::platform::testing::setMappingsAsText(false);
}

}  // namespace
