// Names keep their bytes: a directory that the manager takes from the
// environment, the registry or the host names the file that its bytes name,
// or none. On Linux the environment and the registry stand-in's files hold
// bytes, which are used only when they are UTF-8; under Windows a
// registration path that is not UTF-8 is text in the ANSI code page, as the
// narrow calls take it. It links the internal library, for a registry of its
// own and the seam's counts.
#include "descriptionCheck.h"
#include "hostStatus.h"
#include "ovhosk/platform/platform_testing.h"
#include "ovtrelonmgr.h"
#include "platformTesting.h"
#include "stderrCapture.h"
#include "testPlugin.h"
#include "testRegistry.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::HostStatus;
using testsupport::OrderedJson;
using testsupport::ScopedEnvironmentVariable;

// What one create came to.
struct Outcome {
    int32_t code = 0;
    OrderedJson description;
    // The member "from" of the registration the translator was made from;
    // empty when none was made.
    std::string from;
    unsigned loads = 0;
    std::vector<OrderedJson> trace;
};

// Creates the translator name with the directory argument as given (null:
// none), traced.
Outcome create(const std::string& name, const char* directory) {
    HostStatus host;
    Outcome outcome;
    const unsigned loadsBefore = ovhosk::platform::testing::loaderCounts().loads;
    std::string trace;
    Session* session;
    {
        // A session keeps the trace mode it was created with.
        ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
        session = ovtrelonmgr_createSession(host.get());
        testsupport::StderrCapture capture;
        const auto* translator = reinterpret_cast<const TestTranslator*>(
            ovtrelonmgr_createTrelon(session, name.c_str(), host.get(), directory));
        trace = capture.finish();
        if (translator != nullptr) {
            outcome.from = OrderedJson::parse(translator->registrationInfo).value("from", "(none)");
        }
    }
    outcome.loads = ovhosk::platform::testing::loaderCounts().loads - loadsBefore;
    ovtrelonmgr_destroySession(session);
    outcome.code = host.status.code;
    if (host.status.code != 0)
        outcome.description = testsupport::parseFailureDescription(host.status);
    outcome.trace = testsupport::jsonLinesOf(trace);
    return outcome;
}

#ifndef _WIN32

// The folder "\xFF" that a value names, and its twin "ÿ" (C3 BF), which the
// lenient way through UTF-16 turns that name into: anyone who can write
// beside the named folder can make the twin. The twin holds the registration
// and the plug-in, so that a value taken through UTF-16 finds them.
class BytesOnLinuxTest : public ::testing::Test {
protected:
    BytesOnLinuxTest() : name_("names_" + fs::path(directory_.path()).filename().string()) {
        fs::create_directories(named());
        fs::create_directories(twin());
        installer_.setUnits("", "OVSHAREDDIR", fs::path(directory_ / "shared").u16string());
        hold(directory_ / "shared/ovtrelon/plugins", "default",
             testsupport::testPluginPath("plugin_ok"));
        hold(twin(), "twin", testsupport::testPluginPath("plugin_ok"));
        hold(twin() + "/ovtrelon/plugins", "twin", testsupport::testPluginPath("plugin_ok"));
        testsupport::copyFile(testsupport::testPluginPath("plugin_ok"), twin() + "/plugin.so");
    }

    std::string named() const { return directory_ / "\xFF"; }
    std::string twin() const { return directory_ / "\xC3\xBF"; }

    // Puts the registration of libraryPath, marked with from, into folder.
    void hold(const std::string& folder, const std::string& from, const std::string& libraryPath) {
        testsupport::writeFile(folder + "/" + name_ + ".json",
                               testsupport::registrationText(libraryPath, {{"from", from}}));
    }

    testsupport::TestRegistryRoot root_;
    testsupport::TemporaryDirectory directory_;
    std::string name_;
    testsupport::TestRegistry installer_{testsupport::kInstallerKey, root_.directory()};
    testsupport::TestRegistry pluginKey_{testsupport::kPluginKeys + name_, root_.directory()};
};

// Each value that names "\xFF" is either used as those bytes or refused:
// the twin's registration and plug-in are never used.
TEST_F(BytesOnLinuxTest, AValueThatIsNotUtf8NeverNamesItsTwin) {
    const struct Case {
        const char* label;
        // Sets the value up; the default registration names the plug-in.
        std::function<void()> arrange;
        // The variable set to named() for the create, or null.
        const char* variable;
        int32_t code;
        std::string from;
        // "desc" of "ovhosk_debug" and the seam's text, for a failure.
        std::string desc;
        std::string systemText;
    } cases[] = {
        {"registration path: ignored, the default directory is used", [] {},
         "OVTRELON_REGISTRATION_PATH", 0, "default", "", ""},
        {"temporary directory: $_tempDir\\ fails",
         [this] {
             hold(directory_ / "shared/ovtrelon/plugins", "default", "$_tempDir\\plugin.so");
         },
         "TMPDIR", ovplexerr_resourceNotFound, "", "GetTempPathW failed", "TMPDIR is not UTF-8"},
        {"registry variable: its query fails",
         [this] {
             pluginKey_.setRaw("", "folder", 0, named());
             hold(directory_ / "shared/ovtrelon/plugins", "default", "$folder\\plugin.so");
         },
         nullptr, ovplexerr_resourceNotFound, "", "RegQueryValue failed",
         "the value's data is not UTF-8"},
        {"shared directory: its query fails",
         [this] { installer_.setRaw("", "OVSHAREDDIR", 0, named()); }, nullptr,
         ovplexerr_resourceNotFound, "", "RegQueryValue failed", "the value's data is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        installer_.setUnits("", "OVSHAREDDIR", fs::path(directory_ / "shared").u16string());
        hold(directory_ / "shared/ovtrelon/plugins", "default",
             testsupport::testPluginPath("plugin_ok"));
        c.arrange();
        const auto variable = c.variable != nullptr
                                  ? std::make_unique<ScopedEnvironmentVariable>(c.variable, named())
                                  : nullptr;
        const Outcome outcome = create(name_, nullptr);
        EXPECT_EQ(outcome.code, c.code) << outcome.description.dump();
        EXPECT_EQ(outcome.from, c.from);
        EXPECT_EQ(outcome.loads, c.from.empty() ? 0u : 1u);
        if (c.code != 0 && outcome.description.is_object()) {
            EXPECT_EQ(
                outcome.description.value("internal_error", OrderedJson()),
                testsupport::win32InternalError(testsupport::systemFailure(1113, c.systemText)));
            EXPECT_EQ(
                outcome.description.value("ovhosk_debug", OrderedJson::object()).value("desc", ""),
                c.desc);
        }
        std::vector<OrderedJson> searches;
        for (const OrderedJson& step : outcome.trace) {
            if (step.value("step", "") == "registration_search") searches.push_back(step);
        }
        if (c.variable != nullptr && std::string(c.variable) == "OVTRELON_REGISTRATION_PATH") {
            ASSERT_EQ(searches.size(), 1u);
            EXPECT_EQ(searches[0], (OrderedJson{{"request", searches[0]["request"]},
                                                {"step", "registration_search"},
                                                {"variable", "OVTRELON_REGISTRATION_PATH"},
                                                {"ignored", true},
                                                {"reason", "value not UTF-8"}}));
        } else {
            EXPECT_EQ(searches.size(), 0u);
        }
    }
}

#else

// A host built for the narrow calls passes its directory in the ANSI code
// page; the default directory and hosts of the wide world pass UTF-8. Both
// find the folder "Größe"; a name that ends in a lead byte of UTF-8 keeps its
// ".json", and the description names the file as its bytes made valid.
TEST(BytesOnWindowsTest, ARegistrationPathThatIsNotUtf8IsAnsiText) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "the cases are CP1252 bytes; the ANSI code page is " << GetACP();
    testsupport::TemporaryDirectory directory;
    const fs::path base = fs::u8path(directory.path());
    const std::string plugin = testsupport::testPluginPath("plugin_ok");
    const auto hold = [&](const std::wstring& file, const std::string& from) {
        testsupport::writeFile(
            (base / file).u8string(),
            from.empty() ? "" : testsupport::registrationText(plugin, {{"from", from}}));
    };
    hold(L"Gr\u00F6\u00DFe\\plain.json", "Gr\u00F6\u00DFe");
    hold(L"x\u00C3.json", "lead byte");
    hold(L"x\u00EEjson", "swallowed");
    hold(L"e\u00C3.json", "");
    const struct {
        const char* label;
        std::string directory;
        std::string name;
        int32_t code;
        std::string from;
        // "file" of "ovtrelon_debug", for a failure.
        std::string file;
    } cases[] = {
        {"CP1252 directory",
         directory.path() + "\\Gr\xF6\xDF"
                            "e",
         "plain", 0, "Gr\u00F6\u00DFe", ""},
        {"UTF-8 directory",
         directory.path() + "\\Gr\xC3\xB6\xC3\x9F"
                            "e",
         "plain", 0, "Gr\u00F6\u00DFe", ""},
        {"a name ending in a lead byte", directory.path(), "x\xC3", 0, "lead byte", ""},
        {"an empty file named so", directory.path(), "e\xC3", ovplexerr_resourceNotFound, "",
         directory.path() + "\\e\xEF\xBF\xBD.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome outcome = create(c.name, c.directory.c_str());
        EXPECT_EQ(outcome.code, c.code) << outcome.description.dump();
        EXPECT_EQ(outcome.from, c.from);
        if (c.code != 0 && outcome.description.is_object()) {
            const OrderedJson debug =
                outcome.description.value("ovtrelon_debug", OrderedJson::object());
            EXPECT_EQ(debug.value("ovtrelondll", ""), "registration info file empty");
            EXPECT_EQ(debug.value("file", ""), c.file);
        }
    }
}

#endif

}  // namespace
