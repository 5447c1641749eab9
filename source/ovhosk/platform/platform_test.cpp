// The seam's registry and folder contracts. The same tables run against the
// real calls under Windows and against the stand-ins elsewhere, so the
// Windows run confirms what the stand-ins are held to. The loader's are
// tested through ovdynlib.
#include "ovhosk/platform/platform.h"

#include "childProcess.h"
#include "ovhosk/platform/platform_testing.h"
#include "platformTesting.h"
#include "testFiles.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

using testsupport::TemporaryDirectory;
using testsupport::TestRegistry;

std::u16string u16(const std::string& utf8) { return std::filesystem::u8path(utf8).u16string(); }

class RegistrySeamTest : public ::testing::Test {
protected:
    // Opens the key and answers the code; an opened key is closed again.
    int32_t openCode(const std::string& path, uint32_t access = ovhosk::platform::kKeyRead) {
        ovhosk::platform::RegistryKeyHandle key = nullptr;
        const int32_t code =
            ovhosk::platform::regOpenKeyEx(u16(path).c_str(), access, &key, &failure);
        if (code == 0) ovhosk::platform::regCloseKey(key);
        return code;
    }

    // Opens the test's key, which is there.
    ovhosk::platform::RegistryKeyHandle openKey() {
        ovhosk::platform::RegistryKeyHandle key = nullptr;
        EXPECT_EQ(ovhosk::platform::regOpenKeyEx(u16(registry.keyPath()).c_str(),
                                                 ovhosk::platform::kKeyRead, &key, &failure),
                  0);
        return key;
    }

    testsupport::TestRegistryRoot root;
    TestRegistry registry{TestRegistry::uniqueKeyPath(), root.directory()};
    // What the latest failed call of the test handed back.
    ovhosk::platform::SystemFailure failure;
};

TEST_F(RegistrySeamTest, KeyPathsResolveAsInTheRegistry) {
    registry.createKey("Sub");
    const std::string key = registry.keyPath();
    std::string lowered = key;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string doubled = key;
    doubled.insert(doubled.find('\\'), "\\");
    const struct {
        std::string path;
        int32_t code;
    } cases[] = {
        {key + "\\Sub", 0},       {key + "\\Sub\\", 0},   {lowered + "\\SUB", 0},
        {doubled + "\\\\Sub", 0}, {"\\" + key, 161},      {key + "\\Missing", 2},
        {key + "/Sub", 2},        {key + "\\Sub\\..", 2}, {key + "\\.", 2},
    };
    const auto before = ovhosk::platform::testing::registryCounts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(openCode(c.path), c.code);
    }
    const auto after = ovhosk::platform::testing::registryCounts();
    EXPECT_EQ(after.opens - before.opens, 4u);
    EXPECT_EQ(after.closes - before.closes, 4u);
}

TEST_F(RegistrySeamTest, OpenRecordsTheAccessRequested) {
    for (uint32_t access : {ovhosk::platform::kKeyRead,
                            ovhosk::platform::kKeyRead | ovhosk::platform::kKeyWow64_32Key}) {
        EXPECT_EQ(openCode(registry.keyPath(), access), 0);
        EXPECT_EQ(ovhosk::platform::testing::registryCounts().lastAccess, access);
    }
}

TEST_F(RegistrySeamTest, QueryAnswersTheDataSizeInBytes) {
    registry.setUnits("", "Text", std::u16string(u"abc\0", 4));
    ovhosk::platform::RegistryKeyHandle key = openKey();
    const struct {
        uint32_t bufferSize;
        int32_t code;
    } cases[] = {{0, 234}, {7, 234}, {8, 0}, {100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        char16_t buffer[50] = {u'x', u'x', u'x', u'x'};
        uint32_t size = c.bufferSize;
        EXPECT_EQ(ovhosk::platform::regQueryValueEx(key, u"text", buffer, &size, &failure), c.code);
        EXPECT_EQ(size, 8u);
        if (c.code == 0) {
            EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"abc\0", 4));
        }
    }
    uint32_t size = 0;
    EXPECT_EQ(ovhosk::platform::regQueryValueEx(key, u"Text", nullptr, &size, &failure), 0);
    EXPECT_EQ(size, 8u);
    ovhosk::platform::regCloseKey(key);
}

TEST_F(RegistrySeamTest, UnnamedValueAndMissingValues) {
    registry.setUnits("", "", u"default");
    ovhosk::platform::RegistryKeyHandle key = openKey();
    char16_t buffer[20] = {};
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u""}) {
        uint32_t size = sizeof buffer;
        EXPECT_EQ(ovhosk::platform::regQueryValueEx(key, name, buffer, &size, &failure), 0);
        EXPECT_EQ(std::u16string(buffer, size / 2), u"default");
    }
    for (const std::string name : {"Missing", "a/b", ".", ".."}) {
        SCOPED_TRACE(name);
        uint32_t size = sizeof buffer;
        EXPECT_EQ(
            ovhosk::platform::regQueryValueEx(key, u16(name).c_str(), buffer, &size, &failure), 2);
        EXPECT_EQ(failure.code, 2u);
    }
    ovhosk::platform::regCloseKey(key);
}

#ifndef _WIN32

std::string replaceAll(std::string text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
    return text;
}

// The system's message for a failure, as the seam answers it, or "(none)".
std::string messageOf(const ovhosk::platform::SystemFailure& failure) {
    char* text = nullptr;
    const uint32_t length = ovhosk::platform::formatMessage(failure, &text);
    std::string message = text != nullptr ? std::string(text, length) : "(none)";
    ovhosk::platform::localFree(text);
    return message;
}

// Reads the value file with the given content through the stand-in.
std::u16string readValueFile(TestRegistry& registry, const std::string& content, int32_t* code) {
    registry.setRaw("", "v", 0, content);
    ovhosk::platform::RegistryKeyHandle key = nullptr;
    ovhosk::platform::SystemFailure failure;
    *code = ovhosk::platform::regOpenKeyEx(u16(registry.keyPath()).c_str(),
                                           ovhosk::platform::kKeyRead, &key, &failure);
    if (*code != 0) return u"";
    char16_t buffer[64];
    uint32_t size = sizeof buffer;
    *code = ovhosk::platform::regQueryValueEx(key, u"v", buffer, &size, &failure);
    ovhosk::platform::regCloseKey(key);
    return std::u16string(buffer, *code == 0 ? size / 2 : 0);
}

TEST_F(RegistrySeamTest, ValueFilesHoldUtf8TextWithoutOneFinalLineBreak) {
    const struct {
        std::string content;
        std::u16string units;
    } cases[] = {
        {"abc\n", u"abc"},
        {"abc\r\n", u"abc"},
        {"abc\n\n", u"abc\n"},
        {"abc\r", u"abc\r"},
        {"abc", u"abc"},
        {"\n", u""},
        {"", u""},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC3\xA9\xF0\x9F\x98\x80\n", u"\u00E9\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        int32_t code = -1;
        EXPECT_EQ(readValueFile(registry, c.content, &code), c.units);
        EXPECT_EQ(code, 0);
    }
}

// A value file whose bytes are not UTF-8 fails its query, for the size and
// for the data alike: its UTF-16 form would come back as other bytes. A
// lone high surrogate as its three bytes is one of them, as it would take
// the next unit for its partner (a lone low one is read, see
// BadInputTest.AFolderWithALoneSurrogateInItsNameIsFoundThroughTheRegistry).
TEST_F(RegistrySeamTest, AValueFileThatIsNotUtf8FailsItsQuery) {
    for (const std::string content :
         {"/x\xFF\n", "/x\xC3", "\xC0\xAE", "/\xED\xA0\x80", "/\xED\xAF\xBF\xED\xBF\xBFx"}) {
        SCOPED_TRACE(testing::PrintToString(content));
        registry.setRaw("", "v", 0, content);
        ovhosk::platform::RegistryKeyHandle key = openKey();
        for (const bool withData : {false, true}) {
            char16_t buffer[16];
            uint32_t size = sizeof buffer;
            failure = {};
            EXPECT_EQ(ovhosk::platform::regQueryValueEx(key, u"v", withData ? buffer : nullptr,
                                                        &size, &failure),
                      1113);
            EXPECT_EQ(failure.code, ovhosk::platform::kErrorNoUnicodeTranslation);
            EXPECT_EQ(messageOf(failure), "the value's data is not UTF-8");
        }
        ovhosk::platform::regCloseKey(key);
    }
}

TEST_F(RegistrySeamTest, FailuresCarryTheSystemsText) {
    EXPECT_EQ(openCode(registry.keyPath() + "\\Missing"), 2);
    EXPECT_EQ(failure.code, 2u);
    EXPECT_EQ(messageOf(failure), std::strerror(ENOENT));

    // A key that is a file, and a value that is a directory, are not found,
    // each with the text of its own cause.
    registry.setRaw("", "file", 0, "x");
    registry.createKey("dir");
    failure = {};
    EXPECT_EQ(openCode(registry.keyPath() + "\\file"), 2);
    EXPECT_EQ(messageOf(failure), std::strerror(ENOTDIR));
    ovhosk::platform::RegistryKeyHandle key = openKey();
    uint32_t size = 0;
    failure = {};
    EXPECT_EQ(ovhosk::platform::regQueryValueEx(key, u"dir", nullptr, &size, &failure), 2);
    EXPECT_EQ(failure.code, 2u);
    EXPECT_EQ(messageOf(failure), std::strerror(ENOENT));
    ovhosk::platform::regCloseKey(key);
}

// A failure's text belongs to the failure that a call handed back: later
// calls, failing or not, on this thread or another, leave it, and a call
// that succeeds leaves the failure it was given as it was.
TEST(SystemFailureTest, AFailureKeepsItsTextWhateverFollows) {
    ovhosk::platform::SystemFailure load;
    EXPECT_EQ(ovhosk::platform::loadLibraryEx(u"/nonexistent-folder/library.so", &load), nullptr);
    ASSERT_EQ(load.code, ovhosk::platform::kErrorModNotFound);
    const std::string loadText = messageOf(load);
    EXPECT_EQ(loadText, std::string("/nonexistent-folder/library.so: cannot open shared object "
                                    "file: ") +
                            std::strerror(ENOENT));

    std::thread other([] {
        ovhosk::platform::SystemFailure symbol;
        EXPECT_EQ(ovhosk::platform::getProcAddress(nullptr, "f", &symbol), nullptr);
        EXPECT_EQ(symbol.code, 6u);
        EXPECT_EQ(messageOf(symbol), std::strerror(EBADF));
    });
    other.join();
    EXPECT_EQ(messageOf(load), loadText);

    ovhosk::platform::SystemFailure untouched;
    char16_t buffer[ovhosk::platform::kMaxPath];
    EXPECT_GT(ovhosk::platform::getTempPath(ovhosk::platform::kMaxPath, buffer, &untouched), 0u);
    EXPECT_EQ(untouched.code, 0u);
    EXPECT_EQ(messageOf(untouched), "(none)");

    ovhosk::platform::SystemFailure symbol;
    EXPECT_EQ(ovhosk::platform::getProcAddress(nullptr, "f", &symbol), nullptr);
    EXPECT_EQ(messageOf(symbol), std::strerror(EBADF));
    EXPECT_EQ(messageOf(load), loadText);
}

// A value that is a pipe is not found, and is never waited on: opening it
// to read would wait for a writer. Run in a child that a hang cannot outlive.
TEST_F(RegistrySeamTest, PipesAreNotValuesAndAreNotWaitedOn) {
    const std::string key = root.directory() + "/" + replaceAll(registry.keyPath(), '\\', '/');
    ASSERT_EQ(mkfifo((key + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((key + "/CasePipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((key + "/@").c_str(), 0600), 0);
    const std::string keyPath = registry.keyPath();
    EXPECT_EQ(
        testsupport::outcomeInChild([&] {
            ovhosk::platform::RegistryKeyHandle handle = nullptr;
            ovhosk::platform::SystemFailure failure;
            if (ovhosk::platform::regOpenKeyEx(u16(keyPath).c_str(), ovhosk::platform::kKeyRead,
                                               &handle, &failure) != 0) {
                return false;
            }
            bool allRefused = true;
            for (const char16_t* name : {u"pipe", u"casepipe", u""}) {
                char16_t buffer[16];
                uint32_t size = sizeof buffer;
                allRefused = allRefused && ovhosk::platform::regQueryValueEx(handle, name, buffer,
                                                                             &size, &failure) == 2;
            }
            ovhosk::platform::regCloseKey(handle);
            return allRefused;
        }),
        "");
}

TEST_F(RegistrySeamTest, UnreadableValueIsAccessDenied) {
    registry.setRaw("", "secret", 0, "x");
    registry.setRaw("", "open", 0, "x");
    const std::string keyFolder =
        root.directory() + "/" + replaceAll(registry.keyPath(), '\\', '/');
    if (!testsupport::canActAsNobody(keyFolder + "/open")) {
        GTEST_SKIP() << "permissions cannot apply to this process";
    }
    ASSERT_EQ(chmod((keyFolder + "/secret").c_str(), 0), 0);
    const testsupport::ActingAsNobody nobody;
    ovhosk::platform::RegistryKeyHandle key = openKey();
    uint32_t size = 0;
    EXPECT_EQ(ovhosk::platform::regQueryValueEx(key, u"secret", nullptr, &size, &failure), 5);
    EXPECT_EQ(failure.code, 5u);
    EXPECT_EQ(messageOf(failure), std::strerror(EACCES));
    ovhosk::platform::regCloseKey(key);
}

TEST(FolderSeamTest, CommonAppDataIsTheBuildSettingOrFails) {
    char16_t path[ovhosk::platform::kMaxPath];
    EXPECT_EQ(ovhosk::platform::shGetFolderPath(ovhosk::platform::kCsidlCommonAppData, path), 0);
    EXPECT_EQ(std::u16string(path), u16(OVTRELON_COMMON_APPDATA_DIR));

    const std::string tooLong(ovhosk::platform::kMaxPath, 'd');
    ovhosk::platform::testing::setCommonAppDataDir(tooLong.c_str());
    EXPECT_LT(ovhosk::platform::shGetFolderPath(ovhosk::platform::kCsidlCommonAppData, path), 0);
    ovhosk::platform::testing::setCommonAppDataDir(tooLong.substr(1).c_str());
    EXPECT_EQ(ovhosk::platform::shGetFolderPath(ovhosk::platform::kCsidlCommonAppData, path), 0);
    EXPECT_EQ(std::u16string(path), u16(tooLong.substr(1)));
    ovhosk::platform::testing::setCommonAppDataDir(nullptr);

    // A folder without a stand-in is refused as the system refuses a
    // folder it does not know (E_INVALIDARG).
    EXPECT_EQ(ovhosk::platform::shGetFolderPath(0x7FFF, path), static_cast<int32_t>(0x80070057u));
}

#endif

TEST(FolderSeamTest, TempPathAnswersTheLengthNeededWhenTooSmall) {
#ifdef _WIN32
    // The system keeps the temporary path below MAX_PATH; 257 units are the
    // most it answers.
    const std::string directory = "C:\\" + std::string(253, 't') + "\\";
    testsupport::ScopedEnvironmentVariable tmp("TMP", directory);
    testsupport::ScopedEnvironmentVariable temp("TEMP", directory);
#else
    const std::string given = "/" + std::string(299, 't');
    const std::string directory = given + "\\";
    testsupport::ScopedEnvironmentVariable tmpdir("TMPDIR", given);
#endif
    const auto length = static_cast<uint32_t>(directory.size());
    std::vector<char16_t> buffer(length + 1, u'x');
    ovhosk::platform::SystemFailure failure;
    EXPECT_EQ(ovhosk::platform::getTempPath(256, buffer.data(), &failure), length + 1);
    EXPECT_EQ(ovhosk::platform::getTempPath(length, buffer.data(), &failure), length + 1);
    EXPECT_EQ(ovhosk::platform::getTempPath(length + 1, buffer.data(), &failure), length);
    EXPECT_EQ(std::u16string(buffer.data()), u16(directory));
}

// Whether a registration file is there: a file is, a directory or nothing
// is not, and the path is taken in the form that InputFile takes.
TEST(FileSeamTest, IsRegularFileTellsFilesFromDirectoriesAndNothing) {
    TemporaryDirectory directory;
    testsupport::writeFile(directory / "file.json", "{}");
    testsupport::writeFile(directory / "empty.json", "");
    std::filesystem::create_directories(std::filesystem::u8path(directory / "folder.json"));
    const struct {
        std::string path;
        bool regular;
    } cases[] = {
        {directory / "file.json", true},
        {directory / "empty.json", true},
        {directory.path() + "\\file.json", true},
        {directory / "folder.json", false},
        {directory / "missing.json", false},
        {directory.path(), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ovhosk::platform::isRegularFile(c.path.c_str()), c.regular);
    }
#ifndef _WIN32
    // Links are followed: to a file it is one, to a directory or dangling not.
    const std::string base = directory.path() + "/";
    ASSERT_EQ(symlink((base + "file.json").c_str(), (base + "toFile.json").c_str()), 0);
    ASSERT_EQ(symlink((base + "folder.json").c_str(), (base + "toFolder.json").c_str()), 0);
    ASSERT_EQ(symlink((base + "missing.json").c_str(), (base + "dangling.json").c_str()), 0);
    ASSERT_EQ(mkfifo((base + "pipe.json").c_str(), 0600), 0);
    EXPECT_TRUE(ovhosk::platform::isRegularFile((base + "toFile.json").c_str()));
    EXPECT_FALSE(ovhosk::platform::isRegularFile((base + "toFolder.json").c_str()));
    EXPECT_FALSE(ovhosk::platform::isRegularFile((base + "dangling.json").c_str()));
    EXPECT_FALSE(ovhosk::platform::isRegularFile((base + "pipe.json").c_str()));
#endif
}

// The size protocol of GetEnvironmentVariableW: the length without the
// terminator when the value fits, else the room it needs; 0 for a variable
// that is unset or empty.
TEST(EnvironmentSeamTest, GetEnvironmentVariableAnswersAsTheWindowsCall) {
    const char16_t* const name = u"OVTRELON_SEAM_TEST_VARIABLE";
    const std::string value = "C:\\d\xC3\xA9j\xC3\xA0;\xF0\x9F\x98\x80";
    const std::u16string units = u16(value);
    const auto length = static_cast<uint32_t>(units.size());
    ovhosk::platform::SystemFailure failure;
    {
        testsupport::ScopedEnvironmentVariable variable("OVTRELON_SEAM_TEST_VARIABLE", value);
        EXPECT_EQ(ovhosk::platform::getEnvironmentVariable(name, nullptr, 0, &failure), length + 1);
        std::vector<char16_t> buffer(length + 1, u'x');
        EXPECT_EQ(ovhosk::platform::getEnvironmentVariable(name, buffer.data(), length, &failure),
                  length + 1);
        EXPECT_EQ(
            ovhosk::platform::getEnvironmentVariable(name, buffer.data(), length + 1, &failure),
            length);
        EXPECT_EQ(std::u16string(buffer.data()), units);
        EXPECT_EQ(failure.code, 0u);
    }
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    for (const char* state : {"", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(state != nullptr ? "empty" : "unset");
        const auto variable = state != nullptr
                                  ? std::make_unique<testsupport::ScopedEnvironmentVariable>(
                                        "OVTRELON_SEAM_TEST_VARIABLE", state)
                                  : std::make_unique<testsupport::ScopedEnvironmentVariable>(
                                        "OVTRELON_SEAM_TEST_VARIABLE");
        EXPECT_EQ(ovhosk::platform::getEnvironmentVariable(name, buffer, 4, &failure), 0u);
        EXPECT_EQ(failure.code, 0u);
    }
}

#ifndef _WIN32
// A value that is not UTF-8 has no UTF-16 form that gives its bytes back:
// it is not handed out, and the failure says why. A lone low surrogate as
// its three bytes comes back as it was, and is handed out.
TEST(EnvironmentSeamTest, AValueThatIsNotUtf8IsRefused) {
    for (const char* value :
         {"/x\xFF", "/x\xC3", "/x\xC3.json", "\xC0\xAE", "/\xED\xA0\x80", "/\xF4\x90\x80\x80"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(value)));
        const testsupport::ScopedEnvironmentVariable variable("OVTRELON_SEAM_TEST_VARIABLE", value);
        ovhosk::platform::SystemFailure failure;
        char16_t buffer[16] = {u'x'};
        EXPECT_EQ(ovhosk::platform::getEnvironmentVariable(u"OVTRELON_SEAM_TEST_VARIABLE", nullptr,
                                                           0, &failure),
                  0u);
        EXPECT_EQ(failure.code, ovhosk::platform::kErrorNoUnicodeTranslation);
        EXPECT_EQ(messageOf(failure), "the variable's value is not UTF-8");
        failure = {};
        EXPECT_EQ(ovhosk::platform::getEnvironmentVariable(u"OVTRELON_SEAM_TEST_VARIABLE", buffer,
                                                           16, &failure),
                  0u);
        EXPECT_EQ(failure.code, ovhosk::platform::kErrorNoUnicodeTranslation);
        EXPECT_EQ(buffer[0], u'x');
    }
    const testsupport::ScopedEnvironmentVariable lowSurrogate("OVTRELON_SEAM_TEST_VARIABLE",
                                                              "/\xED\xB0\x80x");
    ovhosk::platform::SystemFailure failure;
    char16_t buffer[8] = {};
    EXPECT_EQ(ovhosk::platform::getEnvironmentVariable(u"OVTRELON_SEAM_TEST_VARIABLE", buffer, 8,
                                                       &failure),
              3u);
    EXPECT_EQ(std::u16string(buffer), u"/\xDC00x");
    EXPECT_EQ(failure.code, 0u);
}
#endif

// The test switch decides either way. Without it a POSIX test program,
// which runs neither set-user-ID nor with file capabilities, is not
// privileged; under Wine every process has an elevated token, so the
// Windows answer depends on the machine.
TEST(PrivilegeSeamTest, ProcessIsPrivilegedFollowsTheSwitchOrTheSystem) {
    using ovhosk::platform::testing::Privilege;
    ovhosk::platform::testing::forcePrivileged(Privilege::privileged);
    EXPECT_TRUE(ovhosk::platform::processIsPrivileged());
    ovhosk::platform::testing::forcePrivileged(Privilege::unprivileged);
    EXPECT_FALSE(ovhosk::platform::processIsPrivileged());
    ovhosk::platform::testing::forcePrivileged(Privilege::system);
#ifndef _WIN32
    EXPECT_FALSE(ovhosk::platform::processIsPrivileged());
#endif
}

#ifndef _WIN32
// What the helper program prints when run from path.
std::string privilegeReport(const std::string& path) {
    std::string output;
    if (FILE* pipe = popen(("'" + path + "'").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        pclose(pipe);
    }
    return output;
}

// Without the switch: a program made set-group-ID runs in the system's
// secure mode, which the seam counts as privileged, and it is not given
// the variable; the same program without the bit is neither.
TEST(PrivilegeSeamTest, ASetGroupIdProgramIsPrivilegedAndIsNotGivenTheVariable) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a program a group of another";
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "a set-group-ID start drops the fixed memory layout ThreadSanitizer needs";
#endif
    TemporaryDirectory directory;
    struct statvfs mount;
    ASSERT_EQ(statvfs(directory.path().c_str(), &mount), 0);
    if ((mount.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "the temporary folder is mounted nosuid";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("NoNewPrivs:", 0) == 0 && line.find('1') != std::string::npos) {
            GTEST_SKIP() << "this process may not gain privileges";
        }
    }
    const std::string plain = directory / "plain";
    const std::string setGroupId = directory / "setgid";
    for (const std::string& copy : {plain, setGroupId}) {
        testsupport::copyFile(testsupport::programDirectory() + "/ovtrelon_privilege_report", copy);
    }
    constexpr gid_t kNogroup = 65534;
    ASSERT_EQ(chown(setGroupId.c_str(), 0, kNogroup), 0);
    ASSERT_EQ(chmod(setGroupId.c_str(), 02755), 0);
    ASSERT_EQ(chmod(plain.c_str(), 0755), 0);
    const testsupport::ScopedEnvironmentVariable variable("OVTRELON_REGISTRATION_PATH", "/abc");
    EXPECT_EQ(privilegeReport(plain), "privileged=0 variable=5\n");
    EXPECT_EQ(privilegeReport(setGroupId), "privileged=1 variable=0\n");
}
#endif

#ifndef _WIN32
TEST(FolderSeamTest, TempPathFallsBackToTmp) {
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        const char* previous = std::getenv("TMPDIR");
        const std::string saved = previous != nullptr ? previous : "";
        if (value != nullptr) {
            setenv("TMPDIR", value, 1);
        } else {
            unsetenv("TMPDIR");
        }
        char16_t buffer[256];
        ovhosk::platform::SystemFailure failure;
        EXPECT_EQ(ovhosk::platform::getTempPath(256, buffer, &failure), 5u);
        EXPECT_EQ(std::u16string(buffer), u"/tmp\\");
        if (previous != nullptr) {
            setenv("TMPDIR", saved.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
}
#endif

}  // namespace
