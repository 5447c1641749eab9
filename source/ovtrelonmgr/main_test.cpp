/*
 * Runs the steps of creating a translator on files written into a temporary directory: reading and
 * checking the registration text, decoding the library path from it, and the whole create through
 * the public calls. Failures are judged by their JSON description, whose line number is looked up
 * by a piece of source text in main.cpp, so the expectations survive moved lines. The create tests
 * also compare the loader's counters around a call.
 */
#include "ovtrelonmgr/main.h"

#include "err/Exception.h"
#include "hostStatus.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_testing.h"
#include "platformTesting.h"
#include "sourceLines.h"
#include "testFiles.h"
#include "testPlugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using testsupport::HostStatus;
using testsupport::TemporaryDirectory;
using testsupport::testPluginPath;
using testsupport::writeFile;

// dump() escapes the backslashes and quotes of the path, so C:\x.dll is written as C:\\x.dll and
// comes back unchanged when decoded.
std::string registration(const std::string& libraryPath) {
    return nlohmann::json{{"ovtrelon_lib_win32", libraryPath}}.dump();
}

// The description of the failure that reading the registration throws.
nlohmann::json readFailure(const char* name, const char* directory) {
    RegistrationBuffer buffer;
    try {
        readRegistrationFile(name, directory, buffer);
    } catch (const overr::Exception& failure) {
        return nlohmann::json::parse(failure.what());
    }
    // The null returned after this is not an object, so a caller's first lookup by key throws and
    // it does not go on without a description.
    ADD_FAILURE() << "reading " << name << " did not fail";
    return nullptr;
}

TEST(ReadRegistrationFile, BuildsThePathFromDirectoryAndNameUnchanged) {
    TemporaryDirectory directory;
    // Empty files, so that the failure names the path that was read.
    writeFile(directory / "demo.json", "");
    // Read by the third case: a name that already ends in .json still gets the suffix, so without
    // this file that read would end in a stream failure, which readFailure does not catch.
    writeFile(directory / "demo.json.json", "");
    struct Case {
        std::string directory;
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {directory.path(), "demo", directory.path() + "\\demo.json"},
        {directory.path() + "\\", "demo", directory.path() + "\\\\demo.json"},
        {directory.path(), "demo.json", directory.path() + "\\demo.json.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const nlohmann::json failure = readFailure(c.name, c.directory.c_str());
        EXPECT_EQ(failure["ovtrelon_debug"]["ovtrelondll"], "registration info file empty");
        EXPECT_EQ(failure["ovtrelon_debug"]["file"], c.path);
        EXPECT_EQ(failure["line"],
                  testsupport::lineContaining("ovtrelonmgr/main.cpp", "kFileEmpty, OVERR_HERE"));
    }
}

TEST(ReadRegistrationFile, KeepsTheBytesAndAddsOneZero) {
    TemporaryDirectory directory;
    // Line ends of two bytes and a two-byte character show that nothing is translated on the way:
    // 14 bytes in the file give 15 in the buffer.
    const std::string text = "{\r\n\"a\":\"\xC3\xA9\"}\r\n";
    writeFile(directory / "bytes.json", text);
    RegistrationBuffer buffer;
    readRegistrationFile("bytes", directory.path().c_str(), buffer);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), text + '\0');
}

TEST(ReadRegistrationFile, AnEmptyDirectoryNeverFallsBackToTheDefault) {
    RegistrationBuffer buffer;
    EXPECT_THROW(readRegistrationFile("ovtrelon-no-such-registration", "", buffer),
                 std::ios_base::failure);
}

TEST(ReadRegistrationFile, ReportsInvalidJsonWithTheRestOfTheText) {
    TemporaryDirectory directory;
    struct Case {
        std::string text;
        const char* errorPos;
        const char* error;
    };
    // The position is the text left where parsing stopped: the whole text when it starts with a
    // byte order mark, the closing brace behind the surplus comma, and the second value with the
    // blank before it skipped.
    const Case cases[] = {
        {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}", "jpar_errorDoubleQuoteExpected"},
        {"{\"a\":1,}", "}", "jpar_errorTrailingComma"},
        {"{\"a\":1} {}", "{}", "jpar_errorTrailingChar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(directory / "bad.json", c.text);
        const nlohmann::json failure = readFailure("bad", directory.path().c_str());
        EXPECT_EQ(failure["error_constant"], "ovplexerr_resourceNotFound");
        EXPECT_EQ(failure["ovtrelon_debug"]["json"], c.text);
        EXPECT_EQ(failure["ovtrelon_debug"]["error_pos"], c.errorPos);
        EXPECT_EQ(failure["ovtrelon_debug"]["jpar_error"], c.error);
        EXPECT_EQ(failure["line"],
                  testsupport::lineContaining("ovtrelonmgr/main.cpp", "kJsonInvalid, OVERR_HERE"));
    }
}

TEST(GetLibraryPath, DecodesTheFirstTopLevelString) {
    struct Case {
        const char* text;
        std::string path;
    };
    const Case cases[] = {
        {"{\"ovtrelon_lib_win32\":\"C:\\\\dir\\\\x.dll\"}", "C:\\dir\\x.dll"},
        {"{\"x\":{\"ovtrelon_lib_win32\":\"inner\"},\"ovtrelon_lib_win32\":\"outer\","
         "\"ovtrelon_lib_win32\":\"second\"}",
         "outer"},
        {"{\"ovtrelon_lib_win32\":\"a\\u0000b\"}", "a"},
        {"{\"ovtrelon_lib_win32\":\"\\u00e9\\/x\"}", "\xC3\xA9/x"},
        {"{\"ovtrelon_lib_win32\":\"ab\\uD800\"}", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const StatusString path = getLibraryPath(c.text);
        EXPECT_EQ(std::string(path.c_str()), c.path);
    }
    // An array at the top, a missing member, a number and an empty string share one code and
    // message; the description carries the text that was searched.
    for (const char* text :
         {"[1]", "{}", "{\"ovtrelon_lib_win32\":1}", "{\"ovtrelon_lib_win32\":\"\"}"}) {
        SCOPED_TRACE(text);
        try {
            getLibraryPath(text);
            ADD_FAILURE() << "no failure";
        } catch (const overr::Exception& failure) {
            const nlohmann::json d = nlohmann::json::parse(failure.what());
            EXPECT_EQ(failure.status.code, -52005);
            EXPECT_EQ(d["ovtrelon_debug"]["ovtrelondll"],
                      "could not get key from registrationInfo");
            EXPECT_EQ(d["ovtrelon_debug"]["registrationInfo"], text);
            EXPECT_EQ(d["line"], testsupport::lineContaining("ovtrelonmgr/main.cpp",
                                                             "kNoLibraryPath, OVERR_HERE"));
        }
    }
}

// Whatever step fails, the session is as it was and no library stays loaded.
TEST(CreateTrelon, AFailedCreateLeavesNothingBehind) {
    TemporaryDirectory directory;
    writeFile(directory / "ok.json", registration(testPluginPath("plugin_ok")));
    // The entries fail at successive steps: the JSON check, the expansion (a reference with no
    // backslash after it), the loading of a file that was not written, and last the test plug-ins.
    const std::vector<std::pair<std::string, std::string>> failing = {
        {"invalid", "{"},
        {"badVariable", registration("$_tempDir")},
        {"missing", registration(directory / "absent.so")},
        {"nosym", registration(testPluginPath("plugin_nosym"))},
        {"fails", registration(testPluginPath("plugin_fails"))},
        {"null", registration(testPluginPath("plugin_null"))},
    };
    for (const auto& [name, text] : failing) writeFile(directory / (name + ".json"), text);

    HostStatus status;
    Session* session = ovtrelonmgr_createSession(status.get());
    // One translator is created first and stays, so that a failed create which disturbed the list
    // or unloaded a library too many would show.
    Trelon* kept = ovtrelonmgr_createTrelon(session, "ok", status.get(), directory.path().c_str());
    ASSERT_NE(kept, nullptr);
    const ovtrelonmgr::SessionLink* const entry = session->next;

    for (const auto& [name, text] : failing) {
        SCOPED_TRACE(name);
        HostStatus host;
        const auto before = ovhosk::platform::testing::loaderCounts();
        EXPECT_EQ(
            ovtrelonmgr_createTrelon(session, name.c_str(), host.get(), directory.path().c_str()),
            nullptr);
        EXPECT_LT(host.status.code, 0);
        const auto after = ovhosk::platform::testing::loaderCounts();
        EXPECT_EQ(after.loads - before.loads, after.unloads - before.unloads);
        // The list is a ring through the session: with one entry, next and prev of the session
        // both point at it and its next points back.
        EXPECT_EQ(session->next, entry);
        EXPECT_EQ(session->prev, entry);
        EXPECT_EQ(entry->next, session);
    }
    const auto before = ovhosk::platform::testing::loaderCounts();
    ovtrelonmgr_destroySession(session);
    EXPECT_EQ(ovhosk::platform::testing::loaderCounts().unloads, before.unloads + 1);
}

// The first allocation that reports into a status is the copy of the
// library path: its failure is the create's, and nothing is loaded.
TEST(CreateTrelon, RunningOutOfMemoryForThePathIsMemoryFull) {
    TemporaryDirectory directory;
    writeFile(directory / "ok.json", registration(testPluginPath("plugin_ok")));
    HostStatus status;
    Session* session = ovtrelonmgr_createSession(status.get());
    const auto before = ovhosk::platform::testing::loaderCounts();
    {
        // The block keeps the failing heap to this one call; the description is parsed and the
        // session destroyed after it has gone.
        testsupport::FailingHeap heap(0);
        EXPECT_EQ(ovtrelonmgr_createTrelon(session, "ok", status.get(), directory.path().c_str()),
                  nullptr);
    }
    EXPECT_EQ(status.status.code, -52000);
    const nlohmann::json d = nlohmann::json::parse(status.status.json);
    EXPECT_EQ(d["error_constant"], "ovplexerr_memoryFull");
    EXPECT_EQ(d["file"], "ovctk/err/Allocator");
    EXPECT_EQ(ovhosk::platform::testing::loaderCounts().loads, before.loads);
    EXPECT_EQ(session->next, session);
    ovtrelonmgr_destroySession(session);
}

}  // namespace
