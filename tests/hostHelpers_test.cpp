// The C++ owners of ovtrelonmgr.hpp, over the shared library as a host
// loads it: what the create calls report, and when handles destroy.
#include "ovtrelonmgr.hpp"
#include "testFiles.h"
#include "testPlugin.h"

#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <utility>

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
        const char* inDescription;
    } cases[] = {
        {"fails", kTestPluginFailureCode, kTestPluginFailureText},
        {"absent", ovplexerr_resourceNotFound, "\"std_exception_what\""},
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
            EXPECT_NE(std::string(error.what()).find(std::to_string(c.code)), std::string::npos);
        }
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
