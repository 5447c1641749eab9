/*
 * Checks the trimming rules and the directory lookups: their results, their failure descriptions,
 * and what they leave in the output. The fixture gives each test a registry root, under which a
 * test writes the installer key it needs; the temporary directory comes from environment
 * variables, and failures from the platform's test switches. Those switches hold for the whole
 * process, so a test that forces a failure ends it before its checks. Expected failures are
 * compared as whole JSON descriptions, with the line number looked up in stdpath.cpp.
 */
#include "ovhosk/stdpath.h"

#include "childProcess.h"
#include "hostStatus.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_testing.h"
#include "platformTesting.h"
#include "sourceLines.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifdef _WIN32
#include <filesystem>
#include <shlobj.h>
#include <windows.h>
#endif

using testsupport::HostStatus;
using testsupport::kInstallerKey;
using testsupport::OrderedJson;
using testsupport::parseFailureDescription;
using testsupport::TestRegistry;

namespace {

// Goes by the length rather than up to the first zero, so a zero byte that trimming wrongly left
// would show in the comparison.
std::string contentOf(const StatusString& s) { return std::string(s.c_str(), s.length()); }

// The lengths 10 and 7 keep zero bytes inside the two texts that have them. Three zeros and a
// backslash go from the end, but a zero at the start stays, since only whitespace is taken there.
// A forward slash is no separator here, and the byte 0xA0, a no-break space in Latin-1, is kept on
// both sides.
TEST(TrimPath, RemovesTrailingSeparatorsAndSpacesAndLeadingSpaces) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"C:\\dir\\", "C:\\dir"},
        {"C:\\dir\\\\ \t\\", "C:\\dir"},
        {"  \tC:\\dir", "C:\\dir"},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"\\", ""},
        {"", ""},
        {" \t\n\v\f\r", ""},
        {std::string("C:\\dir\\\0\0\0", 10), "C:\\dir"},
        {std::string("\0C:\\dir", 7), std::string("\0C:\\dir", 7)},
        {"a b\\c d", "a b\\c d"},
        {"C:\\caf\xC3\xA9\\", "C:\\caf\xC3\xA9"},
        {"\xA0x\xA0", "\xA0x\xA0"},
        {"/tmp/", "/tmp/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string standard = c.text;
        trimPath(standard);
        EXPECT_EQ(standard, c.trimmed);
        HostStatus status;
        // Built from a pointer range, because a zero-terminated argument would cut the cases that
        // contain zeros.
        StatusString text(c.text.data(), c.text.data() + c.text.size(), status.get());
        trimPath(text);
        EXPECT_EQ(contentOf(text), c.trimmed);
    }
    // Covers text whose data() is null, which trimPath has to leave before it computes any erase
    // position.
    StatusString withoutStorage;
    trimPath(withoutStorage);
    EXPECT_EQ(withoutStorage.length(), 0u);
}

class StdpathTest : public ::testing::Test {
protected:
    // The shared directory in both forms, which must agree.
    std::string sharedDir(Status* status) {
        // The second call gets a status of its own: with the first one's, a failure there would
        // make it return without reading anything, and the two forms would not really be compared.
        StatusString output;
        getSharedDir(output, status);
        HostStatus second;
        std::string standard;
        getSharedDir(standard, second.get());
        EXPECT_EQ(standard, contentOf(output));
        EXPECT_EQ(second.status.code, status->code);
        return standard;
    }

    // A new fixture object is made for each test, so keys written under this root by one test are
    // not shared with the next.
    testsupport::TestRegistryRoot root;
};

// The counts 18 and 2 keep the closing zero inside the first and last values, as a registry string
// may be stored with it; the third has none. A lone backslash with its zero trims to the empty
// text and still succeeds.
TEST_F(StdpathTest, SharedDirIsTheTrimmedInstallerValue) {
    TestRegistry installer(kInstallerKey, root.directory());
    const struct {
        std::u16string value;
        std::string directory;
    } cases[] = {
        {std::u16string(u"C:\\Orvane\\Shared\\\0", 18), "C:\\Orvane\\Shared"},
        {std::u16string(u"  D:\\Pr\u00F6gramme\\\u00E9\\\0", 17), "D:\\Pr\xC3\xB6gramme\\\xC3\xA9"},
        {u"\\\\server\\share\\ \t", "\\\\server\\share"},
        {std::u16string(u"\\\0", 2), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        installer.setUnits("", "OVSHAREDDIR", c.value);
        HostStatus status;
        // sharedDir reads twice, once for each overload, so the counts are compared as
        // differences: whatever was opened since here must have been closed.
        const auto before = ovhosk::platform::testing::registryCounts();
        EXPECT_EQ(sharedDir(status.get()), c.directory);
        EXPECT_EQ(status.status.code, 0) << testsupport::descriptionOf(status.status);
        // Equality, not a bit test: an added flag for the 32-bit registry view would fail here.
        EXPECT_EQ(ovhosk::platform::testing::registryCounts().lastAccess,
                  ovhosk::platform::kKeyRead);
        const auto after = ovhosk::platform::testing::registryCounts();
        EXPECT_EQ(after.opens - before.opens, after.closes - before.closes);
    }
}

TEST_F(StdpathTest, SharedDirFailsWithTheRegistryReadsFailure) {
    // Without the key the open fails; with the key but no value the query fails. Both give code 2,
    // file not found, so the file and the debug text are what tell the two cases apart.
    for (bool keyExists : {false, true}) {
        SCOPED_TRACE(keyExists);
        std::unique_ptr<TestRegistry> installer;
        if (keyExists) installer = std::make_unique<TestRegistry>(kInstallerKey, root.directory());
        HostStatus status;
        StatusString output("kept", 4, status.get());
        getSharedDir(output, status.get());
        EXPECT_EQ(contentOf(output), "kept");
        EXPECT_EQ(status.status.code, ovplexerr_resourceNotFound);
        const OrderedJson description = parseFailureDescription(status.status);
        EXPECT_EQ(description["file"], keyExists ? "ovhosk\\stdpath" : "ovhosk\\windowsRegistry");
        EXPECT_EQ(description["ovhosk_debug"]["desc"],
                  keyExists ? "RegQueryValue failed" : "RegOpenKeyEx failed");
        EXPECT_EQ(description["internal_error"]["code"], 2);

        HostStatus standardStatus;
        std::string standard = "kept";
        getSharedDir(standard, standardStatus.get());
        EXPECT_EQ(standard, "kept");
        // The whole description is compared, source location included. That holds because both
        // overloads read through the one call in readSharedDir.
        EXPECT_EQ(parseFailureDescription(standardStatus.status), description);
    }
}

#ifndef _WIN32
// An "OVSHAREDDIR" that is a pipe fails as a missing value does, without
// waiting for a writer (in a child that a hang cannot outlive).
TEST_F(StdpathTest, ASharedDirThatIsAPipeIsNotWaitedOn) {
    TestRegistry installer(kInstallerKey, root.directory());
    std::string value = root.directory() + "/" + kInstallerKey + "/OVSHAREDDIR";
    // Outside Windows a registry key is a directory and a value a file in it, so the key's
    // backslashes become slashes to reach the place where the value is looked for.
    for (char& c : value) c = c == '\\' ? '/' : c;
    ASSERT_EQ(mkfifo(value.c_str(), 0600), 0);
    // The child reduces its checks to one bool, since an expectation that fails in another process
    // would not fail this test. Both overloads run there, as either could hang.
    EXPECT_EQ(testsupport::outcomeInChild([] {
                  HostStatus status;
                  StatusString output;
                  getSharedDir(output, status.get());
                  HostStatus standardStatus;
                  std::string standard;
                  getSharedDir(standard, standardStatus.get());
                  return status.status.code == ovplexerr_resourceNotFound &&
                         standardStatus.status.code == ovplexerr_resourceNotFound &&
                         parseFailureDescription(status.status)["ovhosk_debug"]["desc"] ==
                             "RegQueryValue failed";
              }),
              "");
}
#endif

// The folder that the machine-wide application data folder is here.
std::string commonAppDataFolder() {
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    // Asks the system directly instead of through the platform layer, so that the expected folder
    // does not come from the code under test.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path),
              S_OK);
    return std::filesystem::path(path).u8string();
#else
    return OVTRELON_COMMON_APPDATA_DIR;
#endif
}

TEST_F(StdpathTest, CommonAppDataDirIsTheFolderWithTheMakersName) {
    HostStatus status;
    StatusString output;
    getKnownFolder(ovhosk::platform::kCsidlCommonAppData, "\\Orvane", output, status.get());
    EXPECT_EQ(status.status.code, 0);
    EXPECT_EQ(contentOf(output), commonAppDataFolder() + "\\Orvane");
#ifdef _WIN32
    // Holds where the data folder is at its usual place on drive C.
    EXPECT_EQ(contentOf(output), "C:\\ProgramData\\Orvane");
#endif
}

#ifndef _WIN32
TEST_F(StdpathTest, CommonAppDataDirIsTrimmedOrDescribesTheFailedQuery) {
    // Only backslashes are trimmed: the first folder loses both of its own before \Orvane is
    // added, while the second keeps its slash and ends in /\Orvane.
    const struct {
        std::string folder;
        std::string directory;
    } cases[] = {
        {"/srv/data\\\\", "/srv/data\\Orvane"},
        {"/srv/data/", "/srv/data/\\Orvane"},
    };
    for (const auto& c : cases) {
        ovhosk::platform::testing::setCommonAppDataDir(c.folder.c_str());
        HostStatus status;
        StatusString output;
        getKnownFolder(ovhosk::platform::kCsidlCommonAppData, "\\Orvane", output, status.get());
        EXPECT_EQ(contentOf(output), c.directory);
    }

    // 300 characters do not fit the buffer of kMaxPath, 260 units, so the query fails.
    ovhosk::platform::testing::setCommonAppDataDir(std::string(300, 'd').c_str());
    HostStatus status;
    StatusString output;
    getKnownFolder(ovhosk::platform::kCsidlCommonAppData, "\\Orvane", output, status.get());
    // Restores the default before the checks, because the setting would otherwise reach later
    // tests in this process.
    ovhosk::platform::testing::setCommonAppDataDir(nullptr);
    EXPECT_EQ(contentOf(output), "");
    EXPECT_EQ(status.status.code, ovplexerr_resourceNotFound);
    // 0x800700CE is the HRESULT form of the Win32 code 206 (0xCE), a file name that is too long.
    // The cast makes it the negative number that a signed HRESULT gives. The line is found by the
    // text around OVERR_HERE, so edits elsewhere in stdpath.cpp do not break this test, but
    // splitting that line would.
    const OrderedJson expected = {
        {"error_constant", "ovplexerr_resourceNotFound"},
        {"file", "ovhosk\\stdpath"},
        {"line", testsupport::lineContaining("ovhosk/stdpath.cpp", "OVERR_HERE(", "beginFailure")},
        {"component", "ovtrelon"},
        {"internal_error", {{"api", "hresult"}, {"code", static_cast<int32_t>(0x800700CEu)}}},
        {"ovhosk_debug", {{"desc", "SHGetFolderPathW failed"}}}};
    EXPECT_EQ(parseFailureDescription(status.status), expected);
}
#endif

// Sets the temporary directory as the system reads it, for one scope.
struct TemporaryDirectorySetting {
    explicit TemporaryDirectorySetting(const std::string& directory)
#ifdef _WIN32
        : tmp("TMP", directory), temp("TEMP", directory) {
    }
    // GetTempPathW looks at TMP before TEMP; with both set, neither inherited value can decide the
    // result.
    testsupport::ScopedEnvironmentVariable tmp;
    testsupport::ScopedEnvironmentVariable temp;
#else
        : tmpdir("TMPDIR", directory) {
    }
    testsupport::ScopedEnvironmentVariable tmpdir;
#endif
};

TEST_F(StdpathTest, TempDirIsTrimmedAndReadWithASecondCallWhenLong) {
#ifdef _WIN32
    // The system answers at most 257 units; both need a second call.
    const std::string longest = "C:\\" + std::string(253, 't');
    // These are 255 units, and the system adds a backslash: 256, which with the closing zero is
    // one more than the first buffer holds.
    const std::string longer = "C:\\" + std::string(252, 'u');
    const std::string shortOne = "C:\\Temp\\";
    const std::string shortTrimmed = "C:\\Temp";
#else
    const std::string longest = "/" + std::string(299, 't');
    // 256 units in all, the shortest text that misses the first buffer of 256, since the closing
    // zero needs a place too.
    const std::string longer = "/" + std::string(255, 'u');
    const std::string shortOne = "/var/tmp";
    const std::string shortTrimmed = "/var/tmp";
#endif
    const struct {
        std::string setting;
        std::string directory;
    } cases[] = {{shortOne, shortTrimmed}, {longer, longer}, {longest, longest}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        TemporaryDirectorySetting setting(c.setting);
        HostStatus status;
        StatusString output;
        getTempDir(output, status.get());
        EXPECT_EQ(contentOf(output), c.directory);
        EXPECT_EQ(status.status.code, 0);
    }
}

// A temporary directory that cannot be had fails, rather than becoming the
// empty text.
TEST_F(StdpathTest, TempDirDescribesTheFailedQuery) {
    constexpr uint32_t kCode = 1117;  // ERROR_IO_DEVICE
    HostStatus status;
    StatusString output;
    // The switch is asked before the system is, so the failure does not depend on the environment.
    ovhosk::platform::testing::failTempPath(kCode);
    getTempDir(output, status.get());
    const OrderedJson internalError =
        testsupport::win32InternalError(testsupport::systemFailure(kCode, std::strerror(EIO)));
    // Ended before the checks, since it would make getTempDir fail in every later test of this
    // process.
    ovhosk::platform::testing::failTempPath(0);
    EXPECT_EQ(contentOf(output), "");
    EXPECT_EQ(status.status.code, ovplexerr_resourceNotFound);
    const OrderedJson expected = {
        {"error_constant", "ovplexerr_resourceNotFound"},
        {"file", "ovhosk\\stdpath"},
        {"line", testsupport::lineContaining("ovhosk/stdpath.cpp", "OVERR_HERE(", "tempPathQuery")},
        {"component", "ovtrelon"},
        {"internal_error", internalError},
        {"ovhosk_debug", {{"desc", "GetTempPathW failed"}}}};
    EXPECT_EQ(parseFailureDescription(status.status), expected);
}

// The three operations with a StatusString output.
const std::function<void(StatusString&, Status*)> kOperations[] = {
    [](StatusString& o, Status* s) { getSharedDir(o, s); },
    [](StatusString& o, Status* s) {
        getKnownFolder(ovhosk::platform::kCsidlCommonAppData, "\\Orvane", o, s);
    },
    [](StatusString& o, Status* s) { getTempDir(o, s); },
};

TEST_F(StdpathTest, AFailureAlreadyHeldLeavesOutputAndStatusAlone) {
    TestRegistry installer(kInstallerKey, root.directory());
    // A readable value, so that a lookup that ignored the earlier failure would overwrite the kept
    // text and be noticed.
    installer.setUnits("", "OVSHAREDDIR", u"C:\\Shared");
    for (const auto& operation : kOperations) {
        // Building the output needs a status without a failure, so it cannot share the failed one
        // that the operation gets.
        HostStatus fine;
        StatusString output("kept", 4, fine.get());
        const char* earlier = R"({"error_constant":"earlier"})";
        HostStatus status(-3, earlier);
        operation(output, status.get());
        EXPECT_EQ(contentOf(output), "kept");
        EXPECT_EQ(status.status.code, -3);
        EXPECT_EQ(testsupport::descriptionOf(status.status), earlier);
    }
    // The overload for std::string does not fit the signature of kOperations and is checked on its
    // own.
    HostStatus status(-3, "{}");
    std::string standard = "kept";
    getSharedDir(standard, status.get());
    EXPECT_EQ(standard, "kept");
}

TEST_F(StdpathTest, RunningOutOfMemoryIsReported) {
    TestRegistry installer(kInstallerKey, root.directory());
    installer.setUnits("", "OVSHAREDDIR", u"C:\\Shared");
    for (const auto& operation : kOperations) {
        // With 0 the wide buffer already fails; with 1 it succeeds and the reserve in prepare
        // fails. A new allocation between the two would move the second failure away from the
        // output.
        for (unsigned allowed : {0u, 1u}) {  // the system's answer; the output
            SCOPED_TRACE(allowed);
            HostStatus status;
            StatusString output;
            {
                // The inner scope ends the failing heap before the checks, which need memory
                // themselves.
                testsupport::FailingHeap heap(allowed);
                operation(output, status.get());
            }
            testsupport::expectMemoryFull(status.status);
            EXPECT_EQ(contentOf(output), "");
        }
    }
}

}  // namespace
