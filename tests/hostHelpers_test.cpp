// The C++ owners of ovtrelonmgr.hpp, over the shared library as a host
// loads it: what the create calls report, and when handles destroy.
#include "ovtrelonmgr.hpp"
#include "testFiles.h"
#include "testPlugin.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using ovtrelon::HostStatus;
using ovtrelon::SessionHandle;
using ovtrelon::TranslatorHandle;
using testsupport::isLibraryLoaded;
using testsupport::kLibrarySuffix;
using testsupport::registrationText;
using testsupport::TemporaryDirectory;
using testsupport::testPluginPath;
using testsupport::writeFile;

static_assert(!std::is_copy_constructible_v<HostStatus> &&
              std::is_nothrow_move_constructible_v<HostStatus>);
static_assert(!std::is_copy_constructible_v<SessionHandle> &&
              std::is_nothrow_move_constructible_v<SessionHandle>);
static_assert(!std::is_copy_constructible_v<TranslatorHandle> &&
              std::is_nothrow_move_constructible_v<TranslatorHandle>);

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
            session.create(c.name, folder());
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
                                            "run ovtrelon-probe " + std::string(c.name) + " " +
                                                folder() + ", or set OVTRELON_DEBUG=1"})
                EXPECT_NE(what.find(part), std::string::npos) << what << "\nlacks " << part;
        }
    }
    // Without a directory the probe looks where the library does.
    try {
        session.create("ovtrelon-absent");
        ADD_FAILURE() << "no exception";
    } catch (const ovtrelon::Error& error) {
        EXPECT_FALSE(error.directory());
        EXPECT_NE(std::string(error.what())
                      .find("run ovtrelon-probe ovtrelon-absent, or set OVTRELON_DEBUG=1"),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(HostHelpersTest, TryCreateLeavesTheFailureInTheStatusUntilItIsCleared) {
    registerPlugin("plugin_ok", "ok");
    HostStatus status;
    TranslatorHandle none = session.tryCreate("absent", status, folder());
    EXPECT_FALSE(none);
    EXPECT_EQ(status.code(), ovplexerr_resourceNotFound);
    const std::string description = status.description();
    EXPECT_NE(description.find("\"ovplexerr_resourceNotFound\""), std::string::npos);

    // A status that still holds the failure refuses the next create at once.
    EXPECT_FALSE(session.tryCreate("ok", status, folder()));
    EXPECT_EQ(status.description(), description);

    status.clear();
    EXPECT_EQ(status.code(), 0);
    EXPECT_EQ(status.description(), "{}");
    EXPECT_TRUE(session.tryCreate("ok", status, folder()));
    EXPECT_EQ(status.code(), 0);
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
        session.create("ok", folder());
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
        session.create(std::string("ok\0evil", 7), dir);
        ADD_FAILURE() << "no exception";
    } catch (const ovtrelon::Error& error) {
        EXPECT_EQ(error.code(), ovplexerr_invalidParameter);
        EXPECT_EQ(error.name(), std::string("ok\0evil", 7));
    }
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
