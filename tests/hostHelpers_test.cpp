// The C++ owners of ovtrelonmgr.hpp, over the shared library as a host
// loads it: what the create calls report, and when handles destroy.
#include "ovtrelonmgr.hpp"
#include "testFiles.h"
#include "testPlugin.h"
#include "testRegistry.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using ovtrelon::HostStatus;
using ovtrelon::SessionHandle;
using ovtrelon::TranslatorHandle;
using testsupport::isLibraryLoaded;
using testsupport::kInstallerKey;
using testsupport::kLibrarySuffix;
using testsupport::kRegistryRoot;
using testsupport::registrationText;
using testsupport::TemporaryDirectory;
using testsupport::testPluginPath;
using testsupport::TestRegistry;
using testsupport::writeFile;

static_assert(!std::is_copy_constructible_v<HostStatus> &&
              std::is_nothrow_move_constructible_v<HostStatus>);
static_assert(!std::is_copy_constructible_v<SessionHandle> &&
              std::is_nothrow_move_constructible_v<SessionHandle>);
static_assert(!std::is_copy_constructible_v<TranslatorHandle> &&
              std::is_nothrow_move_constructible_v<TranslatorHandle>);

#if !defined(_WIN32)
// A probe command as a POSIX shell runs it when pasted: a stand-in
// ovtrelon-probe on the PATH records the arguments it gets, in a folder of
// its own where a command that runs anything else can leave the file CANARY.
class PastedCommand {
public:
    struct Outcome {
        std::vector<std::string> arguments;  // of every run of the stand-in
        bool canary = false;                 // whether CANARY was made
    };

    PastedCommand() {
        writeFile(folder_ / "bin/ovtrelon-probe",
                  "#!/bin/bash\nfor a; do printf '%s\\0' \"$a\"; done >>\"$ARGS_OUT\"\n");
        chmod((folder_ / "bin/ovtrelon-probe").c_str(), 0755);
    }

    // shell is the shell's command before its -c, as {"bash", "--posix"}.
    Outcome run(const std::vector<std::string>& shell, const std::string& command) const {
        const std::string arguments = folder_ / "arguments", canary = folder_ / "CANARY";
        std::remove(arguments.c_str());
        std::remove(canary.c_str());
        std::vector<std::string> words = shell;
        words.push_back("-c");
        words.push_back(command);
        const std::string path = (folder_ / "bin") + ":" + testsupport::environmentText("PATH");
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            if (chdir(folder_.path().c_str()) == 0 && setenv("PATH", path.c_str(), 1) == 0 &&
                setenv("ARGS_OUT", arguments.c_str(), 1) == 0)
                execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        Outcome outcome;
        std::ifstream file(arguments, std::ios::binary);
        for (std::string word; std::getline(file, word, '\0');) outcome.arguments.push_back(word);
        outcome.canary = std::filesystem::exists(canary);
        return outcome;
    }

private:
    TemporaryDirectory folder_;
};
#endif

class HostHelpersTest : public ::testing::Test {
protected:
    // Registers a private copy of the test plug-in variant as name and
    // returns the copy's path, so that whether it is loaded says something
    // about this test alone.
    std::string registerPlugin(const std::string& variant, const std::string& name) const {
        const std::string library = directory / (name + kLibrarySuffix);
        testsupport::copyFile(testPluginPath(variant), library);
        writeFile(directory / (name + ".json"), registrationText(library));
        return library;
    }
    const char* folder() const { return directory.path().c_str(); }

    TemporaryDirectory directory;
    SessionHandle session;
};

TEST_F(HostHelpersTest, CreateReturnsTheTranslatorAndItsHandleDestroysItAtScopeExit) {
    const std::string library = registerPlugin("plugin_ok", "ok");
    {
        TranslatorHandle translator = session.create("ok", folder());
        ASSERT_TRUE(translator);
        EXPECT_STREQ(reinterpret_cast<const TestTranslator*>(translator.get())->name, "ok");
        EXPECT_TRUE(isLibraryLoaded(library));
    }
    EXPECT_FALSE(isLibraryLoaded(library));
}

TEST_F(HostHelpersTest, CreateThrowsTheFailuresCodeAndDescription) {
    registerPlugin("plugin_fails", "fails");
    const struct {
        const char* name;
        int32_t code;
        const char* constant;
        const char* inDescription;
    } cases[] = {
        {"fails", kTestPluginFailureCode, "ovplexerr_invalidParameter", kTestPluginFailureText},
        {"absent", ovplexerr_resourceNotFound, "ovplexerr_resourceNotFound",
         "\"std_exception_what\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)session.create(c.name, folder());
            ADD_FAILURE() << "no exception";
        } catch (const ovtrelon::Error& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_NE(error.description().find(c.inDescription), std::string::npos)
                << error.description();
            EXPECT_EQ(error.name(), c.name);
            EXPECT_EQ(error.directory(), std::optional<std::string>(folder()));
            EXPECT_EQ(error.errorConstant(), c.constant);
            // One line that says what to do next.
            const std::string what = error.what();
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            for (const std::string& part : {std::to_string(c.code), std::string(c.constant),
                                            "\"" + std::string(c.name) + "\"",
                                            "run ovtrelon-probe -- " + std::string(c.name) + " " +
                                                folder() + ", or set OVTRELON_DEBUG=1"})
                EXPECT_NE(what.find(part), std::string::npos) << what << "\nlacks " << part;
        }
    }
    // Without a directory the probe looks where the library does.
    try {
        (void)session.create("ovtrelon-absent");
        ADD_FAILURE() << "no exception";
    } catch (const ovtrelon::Error& error) {
        EXPECT_FALSE(error.directory());
        EXPECT_NE(std::string(error.what())
                      .find("run ovtrelon-probe -- ovtrelon-absent, or set OVTRELON_DEBUG=1"),
                  std::string::npos)
            << error.what();
    }
}

// A status holds the outcome of the last call made with it: the failure
// stays until the next call, which starts afresh instead of failing at once
// as the C functions do with a status that holds a failure.
TEST_F(HostHelpersTest, EachCallWithAStatusReportsItsOwnOutcome) {
    registerPlugin("plugin_ok", "ok");
    HostStatus status;
    TranslatorHandle none = session.tryCreate("absent", status, folder());
    EXPECT_FALSE(none);
    EXPECT_EQ(status.code(), ovplexerr_resourceNotFound);
    EXPECT_NE(status.description().find("\"ovplexerr_resourceNotFound\""), std::string::npos);

    EXPECT_TRUE(session.tryCreate("ok", status, folder()));
    EXPECT_EQ(status.code(), 0);
    EXPECT_EQ(status.description(), "{}");

    // A failure set by hand, or left by a C call, does not reach the next
    // session either.
    status.get()->code = ovplexerr_resourceNotFound;
    SessionHandle other(status);
    EXPECT_TRUE(other);
    EXPECT_EQ(status.code(), 0);

    // The C functions keep the first failure: clear() prepares the status
    // for them.
    status.get()->code = ovplexerr_resourceNotFound;
    EXPECT_EQ(ovtrelonmgr_createTrelon(session.get(), "ok", status.get(), folder()), nullptr);
    status.clear();
    EXPECT_EQ(status.code(), 0);
    EXPECT_EQ(status.description(), "{}");
}

// A null directory, however it is spelt, is the default registration
// directory: the shared directory's ovtrelon/plugins.
TEST_F(HostHelpersTest, NullIsTheDefaultDirectoryInEveryOverload) {
    TestRegistry installer(kInstallerKey, kRegistryRoot);
    installer.setUnits("", "OVSHAREDDIR",
                       std::filesystem::u8path(directory.path()).u16string() + u'\0');
    const std::string plugins = (directory / "ovtrelon") + testsupport::kPathSeparator + "plugins";
    const std::string library = directory / ("default" + std::string(kLibrarySuffix));
    testsupport::copyFile(testPluginPath("plugin_ok"), library);
    const std::string name = "default";
    writeFile(plugins + testsupport::kPathSeparator + name + ".json", registrationText(library));

    const std::string_view view = name;
    const char* const none = nullptr;
    HostStatus status;
    const struct {
        const char* what;
        std::function<TranslatorHandle()> create;
    } cases[] = {
        {"std::string and a null C string", [&] { return session.create(name, none); }},
        {"std::string and nullptr", [&] { return session.create(name, nullptr); }},
        {"std::string alone", [&] { return session.create(name); }},
        {"a view and a null C string", [&] { return session.create(view, none); }},
        {"a C string and a null C string", [&] { return session.create(name.c_str(), none); }},
        {"tryCreate, std::string and a null C string",
         [&] { return session.tryCreate(name, status, none); }},
        {"tryCreate, a view alone", [&] { return session.tryCreate(view, status); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TranslatorHandle translator = c.create();
        ASSERT_TRUE(translator) << status.description();
        EXPECT_STREQ(translator.as<TestTranslator>()->name, name.c_str());
    }
}

// release() hands the translator over without destroying it; as<T>() gives
// the plug-in's type.
TEST_F(HostHelpersTest, ReleaseGivesUpTheTranslatorWhichItsSessionStillHolds) {
    const std::string library = registerPlugin("plugin_ok", "ok");
    TranslatorHandle translator = session.create("ok", folder());
    const TestTranslator* typed = translator.as<TestTranslator>();
    EXPECT_EQ(static_cast<const void*>(typed), static_cast<const void*>(translator.get()));
    Trelon* released = translator.release();
    EXPECT_FALSE(translator);
    EXPECT_EQ(released, &typed->base);
    translator.reset();
    EXPECT_TRUE(isLibraryLoaded(library));
    ovtrelonmgr_destroyTrelon(session.get(), released);
    EXPECT_FALSE(isLibraryLoaded(library));

    // Released and left: the session destroys it when it ends.
    {
        SessionHandle other;
        Trelon* left = other.create("ok", folder()).release();
        EXPECT_NE(left, nullptr);
        EXPECT_TRUE(isLibraryLoaded(library));
    }
    EXPECT_FALSE(isLibraryLoaded(library));
}

// What what() says of a hostile name or directory: no byte that could drive
// a terminal (the trace's escapes instead), and a probe command that gives
// the probe exactly that text, after "--", when pasted into any POSIX shell,
// and runs nothing else; where no quoting every shell reads alike carries the
// text on one line, it asks for the name shown instead.
TEST(HostHelpersError, WhatEscapesTheTextAndQuotesTheProbesArguments) {
    const std::string nameAbove = "ovtrelon-probe -- NAME with the name above";
    const std::string bothAbove =
        "ovtrelon-probe -- NAME DIRECTORY with the name and directory above";
    const std::string longName(1000, 'x');
    const struct {
        std::string name;
        std::optional<std::string> directory;
        std::string shown;    // between the quotes of "cannot create translator"
        std::string posix;    // what follows "run " on POSIX systems
        std::string windows;  // and on Windows, for cmd.exe
    } cases[] = {
        {"demo", std::nullopt, "demo", "ovtrelon-probe -- demo", "ovtrelon-probe -- demo"},
        {"my translator", std::string("/opt/my plugins"), "my translator",
         "ovtrelon-probe -- 'my translator' '/opt/my plugins'",
         "ovtrelon-probe -- \"my translator\" \"/opt/my plugins\""},
        {"x; touch CANARY", std::nullopt, "x; touch CANARY", "ovtrelon-probe -- 'x; touch CANARY'",
         "ovtrelon-probe -- \"x; touch CANARY\""},
        {"$(touch CANARY)`touch CANARY`", std::nullopt, "$(touch CANARY)`touch CANARY`",
         "ovtrelon-probe -- '$(touch CANARY)`touch CANARY`'",
         "ovtrelon-probe -- \"$(touch CANARY)`touch CANARY`\""},
        {"it's", std::nullopt, "it's", "ovtrelon-probe -- 'it'\\''s'",
         "ovtrelon-probe -- \"it's\""},
        {"'", std::nullopt, "'", "ovtrelon-probe -- ''\\'''", "ovtrelon-probe -- \"'\""},
        {"a\\'b", std::nullopt, "a\\\\'b", "ovtrelon-probe -- 'a\\'\\''b'",
         "ovtrelon-probe -- \"a\\'b\""},
        {"a\"b", std::nullopt, "a\\\"b", "ovtrelon-probe -- 'a\"b'", nameAbove},
        {"100%PATH%", std::nullopt, "100%PATH%", "ovtrelon-probe -- '100%PATH%'", nameAbove},
        {"bang!$", std::nullopt, "bang!$", "ovtrelon-probe -- 'bang!$'", nameAbove},
        {"caret^x", std::nullopt, "caret^x", "ovtrelon-probe -- 'caret^x'",
         "ovtrelon-probe -- \"caret^x\""},
        {"* ~ {a,b} #c", std::nullopt, "* ~ {a,b} #c", "ovtrelon-probe -- '* ~ {a,b} #c'",
         "ovtrelon-probe -- \"* ~ {a,b} #c\""},
        // Names that the probe would read as its options.
        {"--library=/tmp/evil.so", std::nullopt, "--library=/tmp/evil.so",
         "ovtrelon-probe -- --library=/tmp/evil.so", "ovtrelon-probe -- --library=/tmp/evil.so"},
        {"--all", std::string("-h"), "--all", "ovtrelon-probe -- --all -h",
         "ovtrelon-probe -- --all -h"},
        {"--", std::nullopt, "--", "ovtrelon-probe -- --", "ovtrelon-probe -- --"},
        {longName, std::nullopt, longName, "ovtrelon-probe -- " + longName,
         "ovtrelon-probe -- " + longName},
        // Controls, bytes that are not UTF-8 and line separators: shown
        // escaped, never put in a command.
        {"a\x1b]0;owned\x07"
         "b",
         std::nullopt, "a\\u001b]0;owned\\u0007b", nameAbove, nameAbove},
        {"line\nbreak\t", std::nullopt, "line\\nbreak\\t", nameAbove, nameAbove},
        {"del\x7f", std::nullopt, "del\\u007f", nameAbove, nameAbove},
        {"csi\xc2\x9b", std::nullopt, "csi\\u009b", nameAbove, nameAbove},
        {"ls\xe2\x80\xa8", std::nullopt, "ls\\u2028", nameAbove, nameAbove},
        {"ps\xe2\x80\xa9", std::nullopt, "ps\\u2029", nameAbove, nameAbove},
        {"bad\xff'", std::nullopt, "bad\xef\xbf\xbd'", nameAbove, nameAbove},
        {"cut\xe2\x80", std::nullopt, "cut\xef\xbf\xbd\xef\xbf\xbd", nameAbove, nameAbove},
        {"'; touch CANARY; #\x01", std::nullopt, "'; touch CANARY; #\\u0001", nameAbove, nameAbove},
        {"a\\'b\x01", std::nullopt, "a\\\\'b\\u0001", nameAbove, nameAbove},
        {"\xc3\xbc", std::string("C:\\My Plugins\\"), "\xc3\xbc",
         "ovtrelon-probe -- '\xc3\xbc' 'C:\\My Plugins\\'",
         "ovtrelon-probe -- \"\xc3\xbc\" \"C:\\My Plugins\\\\\""},
        {"ok", std::string("dir\x1b"), "ok", bothAbove, bothAbove},
        {"ok", std::string("dir\n; touch CANARY"), "ok", bothAbove, bothAbove},
        {"", std::nullopt, "", "ovtrelon-probe -- ''", "ovtrelon-probe -- \"\""},
    };
#if !defined(_WIN32)
    const PastedCommand pasted;
    // bash, dash (Debian's /bin/sh) and bash as a POSIX shell.
    const std::vector<std::vector<std::string>> shells = {{"bash"}, {"dash"}, {"bash", "--posix"}};
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const std::string what =
            ovtrelon::Error(ovplexerr_resourceNotFound, "{}", c.name, c.directory).what();
        for (std::size_t i = 0; i < what.size(); ++i) {
            const auto byte = static_cast<unsigned char>(what[i]);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int(byte) << " in " << what;
            if (byte == 0xC2 && i + 1 < what.size()) {
                EXPECT_FALSE(static_cast<unsigned char>(what[i + 1]) < 0xA0) << what;
            }
        }
        EXPECT_NE(what.find("translator \"" + c.shown + "\""), std::string::npos) << what;
#if defined(_WIN32)
        const std::string& command = c.windows;
#else
        const std::string& command = c.posix;
#endif
        const std::string lead = "): run ", tail = ", or set OVTRELON_DEBUG=1";
        const std::size_t at = what.rfind(lead);
        ASSERT_NE(at, std::string::npos) << what;
        ASSERT_GE(what.size(), at + lead.size() + tail.size()) << what;
        EXPECT_EQ(what.substr(what.size() - tail.size()), tail) << what;
        const std::string printed =
            what.substr(at + lead.size(), what.size() - tail.size() - at - lead.size());
        EXPECT_EQ(printed, command) << what;
#if !defined(_WIN32)
        if (printed == nameAbove || printed == bothAbove) continue;
        // The command as each shell runs it gives the probe the very bytes.
        std::vector<std::string> expected{"--", c.name};
        if (c.directory) expected.push_back(*c.directory);
        for (const auto& shell : shells) {
            const PastedCommand::Outcome outcome = pasted.run(shell, printed);
            EXPECT_EQ(outcome.arguments, expected) << shell[0] << " ran " << printed;
            EXPECT_FALSE(outcome.canary) << shell[0] << " ran more than the probe: " << printed;
        }
#endif
    }
}

TEST_F(HostHelpersTest, MovingAHandleMovesTheTranslatorAndAssigningDestroysTheOldOne) {
    const std::string first = registerPlugin("plugin_ok", "first");
    const std::string second = registerPlugin("plugin_ok", "second");
    TranslatorHandle kept;
    {
        TranslatorHandle made = session.create("first", folder());
        kept = std::move(made);
        EXPECT_FALSE(made);
    }
    EXPECT_TRUE(isLibraryLoaded(first));

    kept = session.create("second", folder());
    EXPECT_FALSE(isLibraryLoaded(first));
    EXPECT_TRUE(isLibraryLoaded(second));
    kept.reset();
    EXPECT_FALSE(kept);
    EXPECT_FALSE(isLibraryLoaded(second));
}

TEST_F(HostHelpersTest, TheSessionsEndDestroysTheTranslatorsLeftInIt) {
    const std::string library = registerPlugin("plugin_ok", "ok");
    {
        SessionHandle other;
        SessionHandle moved = std::move(other);
        EXPECT_FALSE(other);
        ASSERT_NE(moved.create("ok", folder()).get(), nullptr);  // destroyed at once
        EXPECT_FALSE(isLibraryLoaded(library));
        HostStatus status;
        Trelon* left = ovtrelonmgr_createTrelon(moved.get(), "ok", status.get(), folder());
        ASSERT_NE(left, nullptr);
        EXPECT_TRUE(isLibraryLoaded(library));
    }
    EXPECT_FALSE(isLibraryLoaded(library));
}

// Every way of ending a session handle while a translator of it lives on:
// the translator stays usable, its library loaded, and ending it last
// destroys it and then the session. Under valgrind or AddressSanitizer a
// handle that reached into a freed session would show here.
TEST_F(HostHelpersTest, ATranslatorHandleKeepsItsSessionAliveWhicheverEndsFirst) {
    const std::string library = registerPlugin("plugin_ok", "ok");
    const struct {
        const char* what;
        TranslatorHandle (*make)(const char* directory);
    } cases[] = {
        {"declared before the session",
         [](const char* directory) {
             TranslatorHandle translator;
             SessionHandle session;
             translator = session.create("ok", directory);
             return translator;
         }},
        {"the session reassigned an empty handle",
         [](const char* directory) {
             SessionHandle session;
             TranslatorHandle translator = session.create("ok", directory);
             SessionHandle other;
             SessionHandle keeper = std::move(other);
             session = std::move(other);
             EXPECT_FALSE(session);
             return translator;
         }},
        {"the session reassigned a new session",
         [](const char* directory) {
             SessionHandle session;
             TranslatorHandle translator = session.create("ok", directory);
             session = SessionHandle();
             EXPECT_TRUE(session);
             return translator;
         }},
        {"the session moved away and ended",
         [](const char* directory) {
             SessionHandle session;
             TranslatorHandle translator = session.create("ok", directory);
             { SessionHandle moved = std::move(session); }
             return translator;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TranslatorHandle translator = c.make(folder());
        ASSERT_TRUE(translator);
        EXPECT_STREQ(reinterpret_cast<const TestTranslator*>(translator.get())->name, "ok");
        EXPECT_TRUE(isLibraryLoaded(library));
        translator.reset();
        EXPECT_FALSE(isLibraryLoaded(library));
    }
}

// Handles as members of a host's own class, in either order, and moved
// along with it.
TEST_F(HostHelpersTest, HandlesAsClassMembersEndSafelyInEitherOrder) {
    struct TranslatorFirst {
        TranslatorHandle translator;
        SessionHandle session;
    };
    struct SessionFirst {
        SessionHandle session;
        TranslatorHandle translator;
    };
    const std::string library = registerPlugin("plugin_ok", "ok");
    {
        TranslatorFirst host;
        host.translator = host.session.create("ok", folder());
        TranslatorFirst moved = std::move(host);
        EXPECT_TRUE(isLibraryLoaded(library));
    }
    EXPECT_FALSE(isLibraryLoaded(library));
    {
        SessionFirst host;
        host.translator = host.session.create("ok", folder());
        SessionFirst moved = std::move(host);
        EXPECT_TRUE(isLibraryLoaded(library));
    }
    EXPECT_FALSE(isLibraryLoaded(library));
}

// An empty session handle (moved from) asks the library all the same, which
// reports the null session.
TEST_F(HostHelpersTest, AnEmptySessionReportsTheNullArgument) {
    SessionHandle moved = std::move(session);
    ASSERT_FALSE(session);
    try {
        (void)session.create("ok", folder());
        ADD_FAILURE() << "no exception";
    } catch (const ovtrelon::Error& error) {
        EXPECT_EQ(error.code(), ovplexerr_invalidParameter);
        EXPECT_EQ(error.errorConstant(), "ovplexerr_invalidParameter");
        EXPECT_NE(error.description().find("argument is null"), std::string::npos)
            << error.description();
    }
    HostStatus status;
    EXPECT_FALSE(session.tryCreate("ok", status, folder()));
    EXPECT_EQ(status.code(), ovplexerr_invalidParameter);
    EXPECT_NE(status.description().find("argument is null"), std::string::npos);
}

// The name and directory given to create, in every spelling that it takes,
// reach the library whole.
TEST_F(HostHelpersTest, CreateTakesStringsAndStringViews) {
    registerPlugin("plugin_ok", "ok");
    const std::string name = "ok";
    const std::string dir = folder();
    const std::string longerName = "okay";
    const struct {
        const char* what;
        std::function<TranslatorHandle()> create;
    } cases[] = {
        {"std::string", [&] { return session.create(name, dir); }},
        {"std::string and a C string", [&] { return session.create(name, dir.c_str()); }},
        {"std::string_view",
         [&] { return session.create(std::string_view(name), std::string_view(dir)); }},
        {"a view that ends before the string does",
         [&] { return session.create(std::string_view(longerName).substr(0, 2), dir); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TranslatorHandle translator = c.create();
        ASSERT_TRUE(translator);
        EXPECT_STREQ(reinterpret_cast<const TestTranslator*>(translator.get())->name, "ok");
    }
    // A zero byte would cut the name short where the library reads it.
    try {
        (void)session.create(std::string("ok\0evil", 7), dir);
        ADD_FAILURE() << "no exception";
    } catch (const ovtrelon::Error& error) {
        EXPECT_EQ(error.code(), ovplexerr_invalidParameter);
        EXPECT_EQ(error.name(), std::string("ok\0evil", 7));
    }
    HostStatus status;
    EXPECT_FALSE(session.tryCreate(std::string("ok\0evil", 7), status, dir));
    EXPECT_EQ(status.code(), ovplexerr_invalidParameter);
    EXPECT_FALSE(session.tryCreate("ok", status, std::string_view(dir + std::string(1, '\0'))));
    EXPECT_EQ(status.code(), ovplexerr_invalidParameter);
    // tryCreate takes views, which need not end in a zero byte.
    EXPECT_TRUE(session.tryCreate(std::string_view(longerName).substr(0, 2), status,
                                  std::string_view(dir)));
    EXPECT_EQ(status.code(), 0);
}

TEST(HostHelpers, ErrorNameGivesTheLibrarysConstants) {
    struct Listed {
        int32_t code;
        const char* name;
    };
#define OVTRELON_TEST_LISTED_(name, code) {code, #name},
    const Listed listed[] = {OVTRELONMGR_ERROR_CODES(OVTRELON_TEST_LISTED_, OVTRELON_TEST_LISTED_)};
#undef OVTRELON_TEST_LISTED_
    const auto nameOf = [&](int32_t code) -> const char* {
        for (const Listed& c : listed)
            if (c.code == code) return c.name;
        return nullptr;
    };
    // Each code of the list, and no other code around them, of a plug-in
    // or of a warning, has a name: the enumerator's own.
    std::vector<int32_t> codes = {0, kTestPluginWarningCode, INT32_MIN, INT32_MAX};
    for (int32_t code = -52100; code <= -51900; ++code) codes.push_back(code);
    for (const int32_t code : codes) {
        SCOPED_TRACE(code);
        const char* name = ovtrelonhost_errorName(code);
        if (nameOf(code) == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, nameOf(code));
    }
    EXPECT_STREQ(ovtrelonhost_errorName(ovplexerr_resourceNotFound), "ovplexerr_resourceNotFound");
}

// The names of the codes, in C and as std::error_code messages, and the
// portable conditions that codes compare equal to.
TEST(HostHelpers, ErrorNameAndCategoryGiveTheLibrarysConstants) {
    const std::error_condition none;
    const struct {
        int32_t code;
        const char* name;
        std::string message;
        std::error_condition condition;
    } cases[] = {
        {ovplexerr_memoryFull, "ovplexerr_memoryFull", "ovplexerr_memoryFull",
         std::errc::not_enough_memory},
        {ovplexerr_softwareFaultPLEXInternalUseOnly, "ovplexerr_softwareFaultPLEXInternalUseOnly",
         "ovplexerr_softwareFaultPLEXInternalUseOnly", none},
        {ovplexerr_invalidParameter, "ovplexerr_invalidParameter", "ovplexerr_invalidParameter",
         std::errc::invalid_argument},
        {ovplexerr_resourceNotFound, "ovplexerr_resourceNotFound", "ovplexerr_resourceNotFound",
         none},
        {0, nullptr, "no failure", none},
        {-52001, nullptr, "code -52001", none},
        {kTestPluginWarningCode, nullptr, "code " + std::to_string(kTestPluginWarningCode), none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const char* name = ovtrelonhost_errorName(c.code);
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, c.name);
        const std::error_code code = ovtrelon::makeErrorCode(c.code);
        EXPECT_EQ(&code.category(), &ovtrelon::errorCategory());
        EXPECT_STREQ(code.category().name(), "ovtrelonmgr");
        EXPECT_EQ(code.value(), c.code);
        EXPECT_EQ(code.message(), c.message);
        EXPECT_EQ(static_cast<bool>(code), c.code != 0);
        if (c.condition != none) {
            EXPECT_EQ(code, c.condition);
        }
        EXPECT_NE(code, std::errc::no_such_file_or_directory);
        EXPECT_EQ(ovtrelon::Error(c.code, "{}").errorCode(), code);
    }
    HostStatus status;
    status.get()->code = ovplexerr_resourceNotFound;
    EXPECT_EQ(status.errorCode(), ovtrelon::makeErrorCode(ovplexerr_resourceNotFound));
}

TEST(HostStatus, MovingTakesTheBufferAlong) {
    HostStatus status;
    ASSERT_TRUE(status.get()->reallocJson(status.get(), 32));
    const char* buffer = status.status().json;
    HostStatus moved = std::move(status);
    EXPECT_EQ(moved.status().json, buffer);
    EXPECT_EQ(moved.status().capacity, 32u);
    EXPECT_EQ(status.status().json, nullptr);
    EXPECT_EQ(status.status().capacity, 0u);
    EXPECT_EQ(status.description(), "");
}

}  // namespace
