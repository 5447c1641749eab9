// Bad input through the shared library, as a host loads it: registration
// files, library paths and names that no sound installation holds, and
// plug-ins that describe too much. Every input is one case of one table, and
// every case ends in success or a clear failure, with no library left loaded
// and the session still usable.
#include "childProcess.h"
#include "descriptionCheck.h"
#include "hostStatus.h"
#include "ovtrelonmgr.h"
#include "sourceLines.h"
#include "testFiles.h"
#include "testPlugin.h"
#include "testRegistry.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ios>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testsupport::HostStatus;
using testsupport::isLibraryLoaded;
using testsupport::kLibrarySuffix;
using testsupport::kPathSeparator;
using testsupport::kPluginKeys;
using testsupport::kRegistryRoot;
using testsupport::registrationText;
using testsupport::TestRegistry;
using testsupport::withBackslashes;
using testsupport::writeFile;

const char* const kMainFile = "source\\ovtrelonmgr\\main";
#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

// The JSON reader opens at most this many objects and arrays within another.
constexpr size_t kJsonDepthLimit = 4096;

// Whatever a case must keep alive during the create call: a registry key, a
// lock on a file, another effective user. Released right after the call.
using Hold = std::shared_ptr<void>;

std::u16string utf16(const std::string& text) { return fs::u8path(text).u16string(); }

struct Case {
    std::string what;
    std::string name;  // the translator asked for
    // Run just before the call; what it returns is released right after.
    std::function<Hold()> make = nullptr;
    bool created = false;
    // A failure: its code, and either the "error_constant" of a description
    // with the four leading members, or the plug-in's own text (or none).
    int32_t code = 0;
    const char* errorConstant = nullptr;
    std::vector<std::pair<std::string, ordered_json>> members;  // JSON pointer, value
    std::vector<std::string> strings;  // JSON pointers to members of any string value
    const std::string* exactDescription = nullptr;
    // What the host's status holds before the call.
    int32_t hostCode = 0;
    const char* hostText = nullptr;
    ReallocJson hostCallback = testsupport::exactReallocJson;
    // A library that must not be loaded after the case.
    std::string library;
    std::function<void(const TestTranslator&)> checkTranslator = nullptr;
};

Case created(std::string what, std::string name, std::string library) {
    Case c;
    c.what = std::move(what);
    c.name = std::move(name);
    c.created = true;
    c.library = std::move(library);
    return c;
}

Case failed(std::string what, std::string name, int32_t code, const char* errorConstant,
            std::vector<std::pair<std::string, ordered_json>> members = {}) {
    Case c;
    c.what = std::move(what);
    c.name = std::move(name);
    c.code = code;
    c.errorConstant = errorConstant;
    c.members = std::move(members);
    return c;
}

// The standard stream's failure to open or read the registration file.
Case streamFailure(std::string what, std::string name) {
    Case c = failed(std::move(what), std::move(name), ovplexerr_resourceNotFound,
                    "ovplexerr_resourceNotFound", {{"/file", kMainFile}});
    c.strings = {"/std_exception_what"};
    return c;
}

Case loadFailure(std::string what, std::string name, const std::string& expandedPath) {
    return failed(std::move(what), std::move(name), ovplexerr_invalidParameter,
                  "ovplexerr_invalidParameter",
                  {{"/ovdynlib_debug/debug", "failed to ovdynlib_load library"},
                   {"/ovdynlib_debug/path", expandedPath},
                   {"/internal_error/api", "win32"}});
}

#ifdef _WIN32
// Holds the file open without sharing it, so that no one else can open it.
Hold lockExclusively(const std::string& path) {
    HANDLE file = CreateFileW(fs::u8path(path).wstring().c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot lock " << path << ": " << GetLastError();
        return nullptr;
    }
    return Hold(file, [](void* handle) { CloseHandle(handle); });
}
#else
Hold actAsNobody() { return std::make_shared<testsupport::ActingAsNobody>(); }
#endif

class BadInputTest : public ::testing::Test {
protected:
    BadInputTest()
        : session(ovtrelonmgr_createSession(sessionStatus.get())),
          prefix("bad" + fs::u8path(directory.path()).filename().u8string() + "_") {
        writeFile(registrationFile("good"), registrationText(goodLibrary));
        testsupport::copyFile(testsupport::testPluginPath("plugin_ok"), goodLibrary);
    }
    ~BadInputTest() override { ovtrelonmgr_destroySession(session); }

    std::string path(const std::string& name) const { return directory / name; }
    std::string registrationFile(const std::string& name) const { return path(name + ".json"); }

    // A private copy of a test plug-in, so that whether it is loaded says
    // something about one case alone.
    std::string copyPlugin(const std::string& variant, const std::string& as) const {
        const std::string library = path(as + kLibrarySuffix);
        testsupport::copyFile(testsupport::testPluginPath(variant), library);
        return library;
    }

    // The session still creates and destroys a translator as before.
    void expectSessionUsable() {
        HostStatus host;
        Trelon* translator =
            ovtrelonmgr_createTrelon(session, "good", host.get(), directory.path().c_str());
        ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(host.status);
        EXPECT_EQ(host.status.code, 0);
        ovtrelonmgr_destroyTrelon(session, translator);
        EXPECT_FALSE(isLibraryLoaded(goodLibrary));
    }

    void run(const Case& c) {
        SCOPED_TRACE(c.what);
        HostStatus host(c.hostCode, c.hostText, c.hostCallback);
        Trelon* translator = nullptr;
        {
            const Hold hold = c.make ? c.make() : nullptr;
            translator = ovtrelonmgr_createTrelon(session, c.name.c_str(), host.get(),
                                                  directory.path().c_str());
        }
        EXPECT_TRUE(testsupport::layoutIsIntact(host.status));
        if (c.created) {
            ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(host.status);
            EXPECT_EQ(host.status.code, c.hostCode);
            EXPECT_EQ(testsupport::descriptionOf(host.status),
                      c.hostText != nullptr ? c.hostText : "(null)");
            if (c.checkTranslator)
                c.checkTranslator(*reinterpret_cast<TestTranslator*>(translator));
            ovtrelonmgr_destroyTrelon(session, translator);
        } else {
            EXPECT_EQ(translator, nullptr);
            EXPECT_EQ(host.status.code, c.code);
            expectDescription(c, host.status);
        }
        if (!c.library.empty()) {
            EXPECT_FALSE(isLibraryLoaded(c.library)) << c.library;
        }
        expectSessionUsable();
    }

    static void expectDescription(const Case& c, const Status& status) {
        if (c.exactDescription != nullptr) {
            const std::string text = testsupport::descriptionOf(status);
            EXPECT_EQ(text.size(), c.exactDescription->size());
            EXPECT_TRUE(text == *c.exactDescription) << "the description differs";
            return;
        }
        if (c.errorConstant == nullptr) {
            EXPECT_EQ(status.json, nullptr);
            return;
        }
        if (status.json == nullptr) {
            ADD_FAILURE() << "no description";
            return;
        }
        const ordered_json description = testsupport::parseFailureText(status.json);
        if (!description.is_object()) return;
        EXPECT_EQ(description.value("error_constant", ""), c.errorConstant);
        for (const auto& [pointer, value] : c.members) {
            const ordered_json& expected = value;
            const ordered_json actual =
                description.value(ordered_json::json_pointer(pointer), ordered_json());
            // Long texts are compared, not printed.
            if (actual.dump().size() > 4096 || expected.dump().size() > 4096) {
                EXPECT_TRUE(actual == expected) << pointer << " differs";
            } else {
                EXPECT_EQ(actual, expected) << pointer;
            }
        }
        for (const std::string& pointer : c.strings) {
            EXPECT_TRUE(
                description.value(ordered_json::json_pointer(pointer), ordered_json()).is_string())
                << pointer << " in " << description;
        }
    }

    testsupport::TemporaryDirectory directory;
    HostStatus sessionStatus;
    Session* session;
    const std::string goodLibrary = path("good" + kLibrarySuffix);
    // Starts every name that names a registry key, so that keys of programs
    // running at the same time never collide.
    const std::string prefix;
};

// Registration files that cannot be read, or whose size or nesting is out of
// the ordinary.
TEST_F(BadInputTest, RegistrationFiles) {
    std::vector<Case> cases;

    fs::create_directories(fs::u8path(registrationFile("folder")));
    cases.push_back(streamFailure("a directory", "folder"));
#ifndef _WIN32
    EXPECT_EQ(mkfifo(registrationFile("pipe").c_str(), 0600), 0);
    cases.push_back(streamFailure("a pipe", "pipe"));
#endif

    // A readable registration that the process may not open.
    {
        const std::string library = copyPlugin("plugin_ok", "locked");
        writeFile(registrationFile("locked"), registrationText(library));
#ifdef _WIN32
        cases.push_back(streamFailure("held open without sharing", "locked"));
        cases.back().make = [this] { return lockExclusively(registrationFile("locked")); };
        cases.back().library = library;
#else
        if (testsupport::canActAsNobody(registrationFile("good"))) {
            EXPECT_EQ(chmod(registrationFile("locked").c_str(), 0), 0);
            cases.push_back(streamFailure("without read permission", "locked"));
            cases.back().make = actAsNobody;
            cases.back().library = library;
        } else {
            std::cout << "[ SKIPPED  ] without read permission: the process runs as root "
                         "and cannot act as another user here\n";
        }
#endif
    }

    // 50 MB: a registration whose unused member before the library path takes
    // almost all of it. The plug-in receives every byte.
    const std::string largeLibrary = copyPlugin("plugin_ok", "large");
    const std::string head = "{\"padding\":\"";
    const std::string tail = "\"," + registrationText(largeLibrary).substr(1);
    std::string large = head;
    large.append(50u * 1024 * 1024 - head.size() - tail.size(), 'p');
    large += tail;
    writeFile(registrationFile("large"), large);
    cases.push_back(created("50 MB", "large", largeLibrary));
    cases.back().checkTranslator = [&](const TestTranslator& translator) {
        EXPECT_TRUE(translator.registrationInfo == large) << "the registration text differs";
    };

    // Bytes that are not UTF-8 in a member the reader does not use reach the
    // plug-in as they are.
    const std::string rawLibrary = copyPlugin("plugin_ok", "raw");
    const std::string rawText =
        "{\"raw\":\"\xFF\xC0\xAE\xED\xA0\x80\"," + registrationText(rawLibrary).substr(1);
    writeFile(registrationFile("raw"), rawText);
    cases.push_back(created("bytes that are not UTF-8 in an unused member", "raw", rawLibrary));
    cases.back().checkTranslator = [&](const TestTranslator& translator) {
        EXPECT_EQ(translator.registrationInfo, rawText);
    };

    // Arrays nested in the registration's object, up to the reader's limit
    // and far beyond it.
    const auto nested = [](const std::string& library, size_t arrays) {
        const std::string text = registrationText(library);
        return text.substr(0, text.size() - 1) + ",\"deep\":" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}";
    };
    const std::string deepLibrary = copyPlugin("plugin_ok", "deep");
    const std::string atLimit = nested(deepLibrary, kJsonDepthLimit - 1);
    writeFile(registrationFile("atLimit"), atLimit);
    cases.push_back(created("nested as deep as the reader goes", "atLimit", deepLibrary));
    cases.back().checkTranslator = [&](const TestTranslator& translator) {
        EXPECT_EQ(translator.registrationInfo, atLimit);
    };
    const std::string tooDeep = nested(deepLibrary, 100000);
    const size_t firstTooDeep = tooDeep.find('[') + kJsonDepthLimit - 1;
    writeFile(registrationFile("tooDeep"), tooDeep);
    cases.push_back(failed("nested 100,000 deep", "tooDeep", ovplexerr_resourceNotFound,
                           "ovplexerr_resourceNotFound",
                           {{"/ovtrelon_debug/ovtrelondll", "registration info json invalid"},
                            {"/ovtrelon_debug/json", tooDeep},
                            {"/ovtrelon_debug/error_pos", tooDeep.substr(firstTooDeep)},
                            {"/ovtrelon_debug/jpar_error", "jpar_errorSquareBracketExpected"}}));
    cases.back().library = deepLibrary;

    // A zero byte ends the text: inside the library path it leaves an
    // unclosed string; after the object the rest is never read.
    const std::string cutLibrary = copyPlugin("plugin_ok", "cut");
    const std::string whole = registrationText(cutLibrary);
    const size_t cut = whole.rfind(kLibrarySuffix);
    writeFile(registrationFile("zeroInPath"),
              whole.substr(0, cut) + std::string(1, '\0') + whole.substr(cut));
    cases.push_back(failed("a zero byte inside the library path", "zeroInPath",
                           ovplexerr_resourceNotFound, "ovplexerr_resourceNotFound",
                           {{"/ovtrelon_debug/json", whole.substr(0, cut)},
                            {"/ovtrelon_debug/error_pos", ""},
                            {"/ovtrelon_debug/jpar_error", "jpar_errorDoubleQuoteExpected"}}));
    cases.back().library = cutLibrary;
    writeFile(registrationFile("zeroAfter"), whole + std::string(1, '\0') + "{[\xFF garbage");
    cases.push_back(created("a zero byte after the object", "zeroAfter", cutLibrary));
    cases.back().checkTranslator = [&](const TestTranslator& translator) {
        EXPECT_EQ(translator.registrationInfo, whole);
    };

    for (const Case& c : cases) run(c);
}

// Library paths that are not UTF-8, far too long, or full of variables.
TEST_F(BadInputTest, LibraryPaths) {
    std::vector<Case> cases;

    // Bytes that are not UTF-8 pass the reader and reach the loader, which
    // finds no such library; the description shows each ill-formed sequence
    // as U+FFFD, so that it stays valid JSON.
    const std::string notUtf8 = path("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(" + kLibrarySuffix);
    std::string text = registrationText(path("@" + kLibrarySuffix));
    text.replace(text.find('@'), 1, "\xFF\xFE\xC3(");
    writeFile(registrationFile("notUtf8"), text);
    cases.push_back(loadFailure("bytes that are not UTF-8", "notUtf8", withBackslashes(notUtf8)));

    const std::string longPath = path(std::string(100000, 'x') + kLibrarySuffix);
    writeFile(registrationFile("long"), registrationText(longPath));
    cases.push_back(loadFailure("100,000 bytes", "long", withBackslashes(longPath)));

    // The same length behind a variable: the variable adds little, and the
    // loader is what refuses the path.
    const std::string longTail = std::string(100000, 'x') + kLibrarySuffix;
    const std::string longName = prefix + "longVariable";
    writeFile(registrationFile(longName), registrationText("$dir\\" + longTail));
    cases.push_back(loadFailure("100,000 bytes behind a variable", longName,
                                directory.path() + "\\" + longTail));
    cases.back().make = [&] {
        auto key = std::make_shared<TestRegistry>(kPluginKeys + longName, kRegistryRoot);
        key->setUnits("", "dir", utf16(directory.path()));
        return key;
    };

    // A "$" put into every position of a path whose one variable is in the
    // plug-in's registry key. Before a backslash the "$" makes a name that
    // the key lacks; after the last one it begins a reference that never
    // ends. Only the path as written names the library.
    const std::string libraries = path("dollars");
    const std::string dollarLibrary =
        libraries + kPathSeparator + "x" + kPathSeparator + "lib" + kLibrarySuffix;
    fs::create_directories(fs::u8path(dollarLibrary).parent_path());
    testsupport::copyFile(testsupport::testPluginPath("plugin_ok"), dollarLibrary);
    const std::string written = "$_TEMPDIR\\x\\lib" + kLibrarySuffix;
    const size_t lastBackslash = written.rfind('\\');
    for (size_t position = 0; position <= written.size() + 1; ++position) {
        const bool asWritten = position == written.size() + 1;
        std::string libraryPath = written;
        if (!asWritten) libraryPath.insert(position, 1, '$');
        const std::string name = prefix + "dollar" + std::to_string(position);
        writeFile(registrationFile(name), registrationText(libraryPath));
        const std::string what = "library path " + libraryPath;
        if (asWritten) {
            cases.push_back(created(what, name, dollarLibrary));
        } else if (position > lastBackslash) {
            cases.push_back(failed(what, name, ovplexerr_invalidParameter,
                                   "ovplexerr_invalidParameter",
                                   {{"/ovtrelon_debug/ovtrelondll", "plugin dll path invalid"}}));
            cases.back().strings = {"/ovtrelon_debug/dllPath"};
        } else {
            cases.push_back(failed(what, name, ovplexerr_resourceNotFound,
                                   "ovplexerr_resourceNotFound",
                                   {{"/ovhosk_debug/desc", "RegQueryValue failed"}}));
        }
        cases.back().library = dollarLibrary;
        cases.back().make = [name, libraries] {
            auto key = std::make_shared<TestRegistry>(kPluginKeys + name, kRegistryRoot);
            key->setUnits("", "_TEMPDIR", utf16(libraries));
            return key;
        };
    }

    for (const Case& c : cases) run(c);
}

#ifndef _WIN32
// A folder whose name holds a UTF-16 unit without a partner, named by a
// registry variable: read as UTF-8 and converted back for the loader, the
// value must name that folder again, not one with U+FFFD in its place.
// (Wine's file system refuses such names, so the Windows build leaves this
// to the conversion's own tests.)
TEST_F(BadInputTest, AFolderWithALoneSurrogateInItsNameIsFoundThroughTheRegistry) {
    const std::string name = prefix + "loneSurrogate";
    writeFile(registrationFile(name), registrationText("$dir\\lib" + kLibrarySuffix));
    TestRegistry key(kPluginKeys + name, kRegistryRoot);
    // The stand-in's value files hold UTF-8; these are the bytes that the
    // conversion writes for the unit 0xDC00.
    const fs::path folder = fs::path(directory.path()) /
                            "lone\xED\xB0\x80"
                            "folder";
    key.setRaw("", "dir", 0, folder.string());
    fs::create_directories(folder);
    fs::copy_file(testsupport::testPluginPath("plugin_ok"), folder / ("lib" + kLibrarySuffix));
    HostStatus host;
    Trelon* translator =
        ovtrelonmgr_createTrelon(session, name.c_str(), host.get(), directory.path().c_str());
    ASSERT_NE(translator, nullptr) << testsupport::descriptionOf(host.status);
    EXPECT_EQ(host.status.code, 0);
    ovtrelonmgr_destroyTrelon(session, translator);
}

// Pipes where a registry value or a registration file belongs are refused
// without waiting for a writer. Each case runs in a child process, so that
// a hang fails the test instead of stopping the run.
TEST_F(BadInputTest, PipesAreNeverWaitedOn) {
    const std::string name = prefix + "pipeVariable";
    TestRegistry key(kPluginKeys + name, kRegistryRoot);
    std::string keyDirectory = std::string(kRegistryRoot) + "/" + kPluginKeys + name;
    for (char& c : keyDirectory) c = c == '\\' ? '/' : c;
    ASSERT_EQ(mkfifo((keyDirectory + "/LibDir").c_str(), 0600), 0);
    for (const char* variable : {"LibDir", "libdir"}) {
        SCOPED_TRACE(variable);
        writeFile(registrationFile(name), registrationText(std::string("$") + variable + "\\x.so"));
        EXPECT_EQ(
            testsupport::outcomeInChild([&] {
                HostStatus host;
                const Trelon* translator = ovtrelonmgr_createTrelon(
                    session, name.c_str(), host.get(), directory.path().c_str());
                return translator == nullptr && host.status.code == ovplexerr_resourceNotFound &&
                       testsupport::descriptionOf(host.status).find("\"RegQueryValue failed\"") !=
                           std::string::npos;
            }),
            "");
    }

    // A pipe renamed over the registration file, again and again, while the
    // file is read: each read finds the file or fails, and none waits.
    const std::string library = copyPlugin("plugin_ok", "raced");
    const std::string file = registrationFile("raced");
    const std::string text = registrationText(library);
    writeFile(file, text);
    EXPECT_EQ(testsupport::outcomeInChild(
                  [&] {
                      std::atomic<bool> done{false};
                      std::thread swapper([&] {
                          const std::string pipe = path("raced.pipe");
                          const std::string regular = path("raced.regular");
                          while (!done) {
                              if (mkfifo(pipe.c_str(), 0600) == 0)
                                  rename(pipe.c_str(), file.c_str());
                              writeFile(regular, text);
                              rename(regular.c_str(), file.c_str());
                          }
                      });
                      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                      while (std::chrono::steady_clock::now() < end) {
                          HostStatus host;
                          Trelon* translator = ovtrelonmgr_createTrelon(
                              session, "raced", host.get(), directory.path().c_str());
                          if (translator != nullptr) ovtrelonmgr_destroyTrelon(session, translator);
                      }
                      done = true;
                      swapper.join();
                      return true;
                  },
                  20),
              "");
}
#endif

// Names that need escaping come back decoded exactly from the description
// that names their registration file; names that cannot be file names here
// fail to open.
TEST_F(BadInputTest, Names) {
    struct Name {
        const char* what;
        std::string name;
        bool isFileNameHere;
    };
    const Name names[] = {
        {"a double quote", "say \"hi\"", !kOnWindows},
        {"a backslash", "sub\\name", true},
        {"control bytes", "c\x01\x1F\x7F\t\n\b\f\r", !kOnWindows},
        {"non-ASCII characters", "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"300 bytes", std::string(300, 'n'), false},
    };
    for (const Name& n : names) {
        if (!n.isFileNameHere) {
            run(streamFailure(n.what, n.name));
            continue;
        }
        std::string file = n.name;
        for (char& c : file) c = c == '\\' ? kPathSeparator : c;
        writeFile(registrationFile(file), "");
        run(failed(n.what, n.name, ovplexerr_resourceNotFound, "ovplexerr_resourceNotFound",
                   {{"/ovtrelon_debug/ovtrelondll", "registration info file empty"},
                    {"/ovtrelon_debug/file", directory.path() + "\\" + n.name + ".json"}}));
    }
}

// Plug-ins that write a description of megabytes: a failure reaches the host
// whole, or as the code alone when the host's buffer cannot grow; a warning
// is dropped with its description.
TEST_F(BadInputTest, HugePluginDescriptions) {
    std::string huge(kTestPluginHugeDescriptionLength, '\0');
    for (uint32_t i = 0; i < huge.size(); ++i) huge[i] = testPluginHugeDescriptionAt(i);
    ASSERT_TRUE(ordered_json::accept(huge));

    const std::string fails = copyPlugin("plugin_fails_huge", "failsHuge");
    writeFile(registrationFile("failsHuge"), registrationText(fails));
    const std::string warns = copyPlugin("plugin_warns_huge", "warnsHuge");
    writeFile(registrationFile("warnsHuge"), registrationText(warns));

    Case whole = failed("a failure", "failsHuge", kTestPluginFailureCode, nullptr);
    whole.exactDescription = &huge;
    whole.library = fails;
    Case refused = failed("a failure, host refusing", "failsHuge", kTestPluginFailureCode, nullptr);
    refused.hostCallback = testsupport::refusingReallocJson;
    refused.library = fails;
    Case warning = created("a warning, host warned", "warnsHuge", warns);
    warning.hostCode = 3;
    warning.hostText = "{\"host\":1}";
    for (const Case& c : {whole, refused, warning}) run(c);
}

// The description the exported boundary gives a standard exception, or
// anything else, that the reporting statement in main.cpp holding fragment
// records.
std::string boundaryDescription(const char* constant, const char* fragment, const char* what) {
    const int line = testsupport::lineContaining("ovtrelonmgr/main.cpp", fragment, "OVERR_HERE(");
    EXPECT_GT(line, 0) << fragment;
    ordered_json description = {{"error_constant", constant},
                                {"file", kMainFile},
                                {"line", line},
                                {"component", "ovtrelon"}};
    if (what != nullptr) description["std_exception_what"] = what;
    return description.dump();
}

// Plug-ins that break their contract: an entry point that lets an exception
// out (after reporting a failure of its own, which the exception overrides,
// as for any exception that reaches the boundary), and a translator without
// release. Each fails cleanly, with the library unloaded after the plug-in's
// exception has been dealt with.
TEST_F(BadInputTest, PluginsThatBreakTheContract) {
    const std::string streamWhat = std::ios_base::failure(kTestPluginExceptionText).what();
    const std::string badAllocWhat = std::bad_alloc().what();
    struct Thrown {
        const char* variant;
        int32_t code;
        const char* errorConstant;
        const char* fragment;  // of the boundary's reporting statement
        const char* what;      // "std_exception_what", or none
    };
    const Thrown thrown[] = {
        {"own_exception", ovplexerr_softwareFaultPLEXInternalUseOnly,
         "ovplexerr_softwareFaultPLEXInternalUseOnly", "kSoftwareFault, e.what()",
         kTestPluginExceptionText},
        {"own_type", ovplexerr_softwareFaultPLEXInternalUseOnly,
         "ovplexerr_softwareFaultPLEXInternalUseOnly", "kSoftwareFault, nullptr", nullptr},
        {"standard", ovplexerr_softwareFaultPLEXInternalUseOnly,
         "ovplexerr_softwareFaultPLEXInternalUseOnly", "kSoftwareFault, e.what()",
         kTestPluginExceptionText},
        {"bad_alloc", ovplexerr_memoryFull, "ovplexerr_memoryFull", "kMemoryFull, e.what()",
         badAllocWhat.c_str()},
        {"stream_failure", ovplexerr_resourceNotFound, "ovplexerr_resourceNotFound",
         "streamCode, e.what()", streamWhat.c_str()},
        {"int", ovplexerr_softwareFaultPLEXInternalUseOnly,
         "ovplexerr_softwareFaultPLEXInternalUseOnly", "kSoftwareFault, nullptr", nullptr},
    };
    std::vector<std::string> descriptions;
    descriptions.reserve(std::size(thrown));
    std::vector<Case> cases;
    for (const Thrown& t : thrown) {
        const std::string name = std::string("throws_") + t.variant;
        const std::string library = copyPlugin("plugin_" + name, name);
        writeFile(registrationFile(name), registrationText(library));
        if (kOnWindows) {
            // Every module of the Windows build carries its own static copy
            // of the compiler's unwinder, which knows only that module's
            // frames: the plug-in's copy finds no handler beyond the plug-in
            // and ends the process in the plug-in's own runtime, before the
            // library could catch anything.
            SCOPED_TRACE(name);
            EXPECT_DEATH(
                {
                    HostStatus host;
                    ovtrelonmgr_createTrelon(session, name.c_str(), host.get(),
                                             directory.path().c_str());
                },
                "terminate called after throwing an instance of");
            continue;
        }
        descriptions.push_back(boundaryDescription(t.errorConstant, t.fragment, t.what));
        Case c = failed("throws " + std::string(t.variant), name, t.code, t.errorConstant);
        c.exactDescription = &descriptions.back();
        c.library = library;
        cases.push_back(c);
        // A warning of the host's gives way to the failure as well.
        c.what += ", host warned";
        c.hostCode = 3;
        c.hostText = "{\"host\":1}";
        cases.push_back(c);
    }

    const std::string noRelease = copyPlugin("plugin_norelease", "norelease");
    writeFile(registrationFile("norelease"), registrationText(noRelease));
    Case withoutRelease = failed(
        "a translator without release", "norelease", ovplexerr_invalidParameter,
        "ovplexerr_invalidParameter",
        {{"/file", kMainFile},
         {"/ovtrelon_debug", {{"ovtrelondll", "plugin returned a translator without release"}}}});
    withoutRelease.library = noRelease;
    cases.push_back(withoutRelease);

    for (const Case& c : cases) {
        run(c);
        // Thrown by the plug-in's C++ runtime, which may be another copy
        // than the library's, and caught: no exception is left uncaught in
        // either, so the next create and the host's own scopes judge their
        // ends right.
        EXPECT_EQ(std::uncaught_exceptions(), 0) << c.what;
    }
}

}  // namespace
