/*
 * Drives expandLibraryPath with registry variables and directories that a fixture sets up. A test
 * stores variables under its translator's key, expands a path and compares the text, the status
 * and its JSON description. The status belongs to the fixture and outlives a call:
 * expandLibraryPath returns at once when it holds a failure, so a test that fails on purpose in a
 * loop releases and initialises it before the next path. Counts of registry queries show that
 * nothing is read after the first failure.
 */
#include "err/Status.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_testing.h"
#include "ovtrelonmgr/pathExpansion.h"
#include "sourceLines.h"
#include "testFiles.h"
#include "testRegistry.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#ifndef _WIN32
#include "ovhosk/platform/platform_posix_testing.h"
#endif

namespace {

using testsupport::ScopedEnvironmentVariable;
using testsupport::TemporaryDirectory;
using testsupport::TestRegistry;

#ifdef _WIN32
const char* const kTemporaryVariable = "TMP";
#else
const char* const kTemporaryVariable = "TMPDIR";
#endif

// A translator of its own with a registry key of its own, the shared
// directory and a temporary directory of the test's choosing.
class PathExpansionTest : public ::testing::Test {
protected:
    // The last component of the temporary directory goes into the name, which keeps the registry
    // key apart from that of other tests. The directory variable is set with a trailing backslash
    // that the expansion does not double: $_tempDir\demo.dll gives T:\temp\demo.dll.
    PathExpansionTest()
        : name("expand" + std::filesystem::u8path(root.path()).filename().u8string()),
          temporary(kTemporaryVariable, kTemporaryDirectory + "\\"),
          installer(testsupport::kInstallerKey, root.path()),
          pluginKey(testsupport::kPluginKeys + name, root.path()) {
#ifndef _WIN32
        ovhosk::platform::testing::setRegistryRoot(root.path().c_str());
#endif
        // The terminating zero is written out here, as other values are stored without one.
        // Neither it nor the last backslash shows in the expanded text.
        installer.setUnits("", "OVSHAREDDIR", u"S:\\shared\\" + std::u16string(1, u'\0'));
        initStatus(&status);
    }
    ~PathExpansionTest() override {
        releaseStatus(&status);
#ifndef _WIN32
        ovhosk::platform::testing::setRegistryRoot(nullptr);
#endif
    }

    void setVariable(const std::string& variable, const std::u16string& value) {
        pluginKey.setUnits("", variable, value);
    }

    // The text is built under a status of its own, so that a failure already held by the fixture's
    // status meets the expansion and not the copy. The result is taken by length, which keeps
    // zeros inside it; a null data pointer must not reach std::string.
    std::string expand(const std::string& path) {
        Status building;
        initStatus(&building);
        StatusString text(path.data(), static_cast<uint32_t>(path.size()), &building);
        releaseStatus(&building);
        expandLibraryPath(name.c_str(), text, &status);
        return std::string(text.data() == nullptr ? "" : text.data(), text.length());
    }

    nlohmann::json description() const { return nlohmann::json::parse(status.json); }

    static inline const std::string kTemporaryDirectory = "T:\\temp";

    // Declared before the members whose initialisers call root.path(), since members are built in
    // this order and destroyed in the reverse one.
    TemporaryDirectory root;
    std::string name;
    ScopedEnvironmentVariable temporary;
    TestRegistry installer;
    TestRegistry pluginKey;
    Status status;
};

TEST_F(PathExpansionTest, ReplacesVariablesAndSlashes) {
    setVariable("libDir", u"C:\\libs" + std::u16string(1, u'\0'));
    // Built-in names are compared exactly, so this spelling is not _tempDir and is looked up in
    // the registry.
    setVariable("_TEMPDIR", u"R:\\upper");
    setVariable("", u"D:\\default");
    setVariable("a", u"A");
    setVariable("b", u"B");
    // Slashes are converted before the first reference is replaced, so the one that comes in with
    // this value stays: T:\temp\sub/dir.
    setVariable("nested", u"$_tempDir\\sub/dir");
    setVariable("inner", u"in" + std::u16string(1, u'\0') + u"side");
    struct Case {
        const char* path;
        std::string expanded;
    };
    const Case cases[] = {
        {"C:/plugins/demo.dll", "C:\\plugins\\demo.dll"},
        {"", ""},
        {"$_tempDir\\demo.dll", kTemporaryDirectory + "\\demo.dll"},
        {"$_ovSharedDir/ovtrelon/demo.dll", "S:\\shared\\ovtrelon\\demo.dll"},
        {"$_ovShared32Dir\\demo.dll", "S:\\shared\\demo.dll"},
        {"$_TEMPDIR\\demo.dll", "R:\\upper\\demo.dll"},
        {"$libDir\\demo.dll", "C:\\libs\\demo.dll"},
        {"$\\demo.dll", "D:\\default\\demo.dll"},
        {"$a\\$b\\demo.dll", "A\\B\\demo.dll"},
        {"$nested\\demo.dll", kTemporaryDirectory + "\\sub/dir\\demo.dll"},
        {"$inner\\x", std::string("in\0side\\x", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(expand(c.path), c.expanded);
        EXPECT_EQ(status.code, 0) << (status.json ? status.json : "");
    }
}

TEST_F(PathExpansionTest, ADollarInADirectoryStartsAFurtherReference) {
    // The search goes on from where the value was put, not from behind it: $_tempDir\x becomes
    // T:\a$b\x, and the $b inside it is then replaced by B.
    ScopedEnvironmentVariable dollarTemp(kTemporaryVariable, "T:\\a$b\\");
    setVariable("b", u"B");
    EXPECT_EQ(expand("$_tempDir\\x"), "T:\\aB\\x");
    EXPECT_EQ(status.code, 0);
}

TEST_F(PathExpansionTest, RegistryVariablesAreReadFromThe32BitView) {
    setVariable("v", u"V");
    EXPECT_EQ(expand("$v\\x"), "V\\x");
    EXPECT_EQ(ovhosk::platform::testing::registryCounts().lastAccess, 0x20219u);
}

TEST_F(PathExpansionTest, AReferenceWithoutBackslashIsInvalid) {
    for (const char* path : {"$_tempDir", "C:\\lib\\$", "C:/x/$name"}) {
        SCOPED_TRACE(path);
        releaseStatus(&status);
        initStatus(&status);
        std::string converted = path;
        for (char& c : converted) c = c == '/' ? '\\' : c;
        expand(path);
        EXPECT_EQ(status.code, -52005);
        const nlohmann::json d = description();
        EXPECT_EQ(d["error_constant"], "ovplexerr_invalidParameter");
        EXPECT_EQ(d["file"], "source\\ovtrelonmgr/ovtrelonmgr");
        EXPECT_EQ(d["ovtrelon_debug"]["ovtrelondll"], "plugin dll path invalid");
        EXPECT_EQ(d["ovtrelon_debug"]["dllPath"], converted);
        EXPECT_EQ(d["line"], testsupport::lineContaining("ovtrelonmgr/ovtrelonmgr.cpp",
                                                         "reportInvalidPath(path, nullptr"));
    }
}

TEST_F(PathExpansionTest, AfterTheFirstFailureLaterReferencesAreDroppedUnread) {
    const unsigned queriesBefore = ovhosk::platform::testing::registryCounts().queries;
    // The failed reference goes and the two after it are dropped, which leaves their three
    // backslashes. Neither $_tempDir nor $other is looked up, so the one query is that for
    // missing.
    EXPECT_EQ(expand("$missing\\$_tempDir\\$other\\x"), "\\\\\\x");
    EXPECT_EQ(status.code, -52006);
    EXPECT_EQ(description()["ovhosk_debug"]["desc"], "RegQueryValue failed");
    EXPECT_EQ(ovhosk::platform::testing::registryCounts().queries, queriesBefore + 1);
}

// What each shape of path leaves after its first failure: the status, the
// description, the text and the registry queries made, whatever removes the
// references that follow the failure.
TEST_F(PathExpansionTest, TheFirstFailureDecidesTheOutcomeOfEveryShape) {
    setVariable("a", u"A");
    // Each replacement puts the reference back with one backslash more, so kMaxPathReplacements +
    // 1 of them follow $loop when the limit is reached: the added ones and the one written in the
    // path.
    setVariable("loop", u"$loop\\");
    const std::string many = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += "$r" + std::to_string(i) + "\\";
        return text;
    }();
    struct Case {
        std::string path;
        int32_t code;
        const char* desc;     // "ovhosk_debug"/"desc", or null
        const char* dllPath;  // "ovtrelon_debug"/"dllPath", or null
        const char* reason;   // "ovtrelon_debug"/"reason", or null
        unsigned queries;
        std::string expanded;
    };
    const Case cases[] = {
        {"$missing\\$_tempDir\\$other\\x", -52006, "RegQueryValue failed", nullptr, nullptr, 1,
         "\\\\\\x"},
        {"pre\\$missing\\mid\\$a\\post", -52006, "RegQueryValue failed", nullptr, nullptr, 1,
         "pre\\\\mid\\\\post"},
        {"$a\\$b", -52005, nullptr, "A\\$b", nullptr, 1, "A\\"},
        {"$a\\x$", -52005, nullptr, "A\\x$", nullptr, 1, "A\\x"},
        {"$missing\\$no-backslash", -52006, "RegQueryValue failed", nullptr, nullptr, 1, "\\"},
        {"$a$b\\$c$d\\e$", -52006, "RegQueryValue failed", nullptr, nullptr, 1, "\\\\e"},
        {"$missing\\" + many + "end$x", -52006, "RegQueryValue failed", nullptr, nullptr, 1,
         std::string(1001, '\\') + "end"},
        {"$loop\\lib$\\$a\\", -52005, nullptr, nullptr, "path variables nest too deeply",
         ovtrelonmgr::kMaxPathReplacements,
         std::string(ovtrelonmgr::kMaxPathReplacements + 1, '\\') + "lib\\\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        releaseStatus(&status);
        initStatus(&status);
        const unsigned queriesBefore = ovhosk::platform::testing::registryCounts().queries;
        EXPECT_EQ(expand(c.path), c.expanded);
        EXPECT_EQ(ovhosk::platform::testing::registryCounts().queries - queriesBefore, c.queries);
        EXPECT_EQ(status.code, c.code);
        const nlohmann::json d = description();
        if (c.desc != nullptr) {
            EXPECT_EQ(d["ovhosk_debug"]["desc"], c.desc);
        }
        if (c.dllPath != nullptr) {
            EXPECT_EQ(d["ovtrelon_debug"]["dllPath"], c.dllPath);
        }
        if (c.reason != nullptr) {
            EXPECT_EQ(d["ovtrelon_debug"]["reason"], c.reason);
            // The path as it stood when the bound was reached.
            EXPECT_EQ(
                d["ovtrelon_debug"]["dllPath"],
                "$loop" + std::string(ovtrelonmgr::kMaxPathReplacements + 1, '\\') + "lib$\\$a\\");
        }
        if (c.code == -52006) {
            EXPECT_EQ(d["error_constant"], "ovplexerr_resourceNotFound");
        }
    }
}

// A built-in directory that cannot be had fails the expansion, as a registry
// variable that cannot be read does.
TEST_F(PathExpansionTest, ABuiltInDirectoryThatCannotBeHadFails) {
    ovhosk::platform::testing::failTempPath(1117);
    EXPECT_EQ(expand("$_tempDir\\x\\lib"), "\\x\\lib");
    // Set back before the other checks, as this setting lies outside the fixture and could reach
    // later tests; a mismatch above does not leave the test, so this line still runs.
    ovhosk::platform::testing::failTempPath(0);
    EXPECT_EQ(status.code, -52006);
    const nlohmann::json d = description();
    EXPECT_EQ(d["error_constant"], "ovplexerr_resourceNotFound");
    EXPECT_EQ(d["ovhosk_debug"]["desc"], "GetTempPathW failed");
    EXPECT_EQ(d["internal_error"]["code"], 1117);
}

TEST_F(PathExpansionTest, VariablesThatReferToThemselvesStop) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::u16string>> variables;
    };
    // Two limits can end these, the number of replacements and the growth in length, and both
    // report from the same line. For a and b the text goes from $a\lib.dll to $b\\lib.dll to
    // x$a\\\lib.dll: longer each time, and still with a reference in it.
    const Case cases[] = {
        {"itself", {{"v", u"$v\\"}}},
        {"each other", {{"a", u"$b\\"}, {"b", u"x$a\\"}}},
        {"growing", {{"g", u"$g\\$g\\"}}},
        {"growing by long values", {{"g", std::u16string(1000, u'x') + u"$g\\"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        releaseStatus(&status);
        initStatus(&status);
        for (const auto& [variable, value] : c.variables) setVariable(variable, value);
        expand("$" + c.variables.front().first + "\\lib.dll");
        EXPECT_EQ(status.code, -52005);
        const nlohmann::json d = description();
        EXPECT_EQ(d["ovtrelon_debug"]["ovtrelondll"], "plugin dll path invalid");
        EXPECT_EQ(d["ovtrelon_debug"]["reason"], "path variables nest too deeply");
        EXPECT_EQ(d["line"], testsupport::lineContaining("ovtrelonmgr/ovtrelonmgr.cpp",
                                                         "reportInvalidPath(path, kNestTooDeeply"));
        EXPECT_TRUE(d["ovtrelon_debug"]["dllPath"].is_string());
    }
}

// The bound on growth counts what the variables add, so a long path as
// written still expands and leaves its length to the loader.
TEST_F(PathExpansionTest, ALongPathAsWrittenIsExpanded) {
    setVariable("a", u"A");
    const std::string tail(100000, 'x');
    // The limit is the length as written plus kMaxPathGrowth, so the 100007 characters given do
    // not count against it; the result is two shorter, at 100005.
    EXPECT_EQ(expand("$a\\" + tail + "\\$a\\"), "A\\" + tail + "\\A\\");
    EXPECT_EQ(status.code, 0) << (status.json ? status.json : "");
}

TEST_F(PathExpansionTest, AFailedStatusChangesNothing) {
    // The return on a failed status comes before the slashes are converted, so even the / in the
    // path stays.
    status.code = -1;
    EXPECT_EQ(expand("$_tempDir/x"), "$_tempDir/x");
    EXPECT_EQ(status.json, nullptr);
}

}  // namespace
