// OVTRELON_REGISTRATION_PATH: a create without a directory reads the first
// directory of the list that holds the registration as if the host had
// given it, and falls through to the default directory otherwise; unset or
// empty, and in a privileged process, it changes nothing. It links the
// internal library for a registry of its own, the seam's counts and the
// privilege switch.
#include "descriptionCheck.h"
#include "hostStatus.h"
#include "ovhosk/platform/platform.h"
#include "ovhosk/platform/platform_testing.h"
#include "ovtrelonmgr.h"
#include "platformTesting.h"
#include "stderrCapture.h"
#include "testPlugin.h"
#include "testRegistry.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ovhosk::platform::testing::Privilege;
using testsupport::HostStatus;
using testsupport::OrderedJson;
using testsupport::ScopedEnvironmentVariable;

const char kVariable[] = "OVTRELON_REGISTRATION_PATH";

#ifdef _WIN32
const char kListSeparator[] = ";";
#else
const char kListSeparator[] = ":";
#endif

// What one create came to.
struct Outcome {
    int32_t code = 0;
    std::string description;
    // The member "from" of the registration the translator was made from;
    // empty when none was made.
    std::string from;
    ovhosk::platform::testing::RegistryCounts registry{};
    ovhosk::platform::testing::LoaderCounts loader{};
    std::vector<OrderedJson> trace;
};

// The steps of a trace from the first of the given name on, each without
// the members that differ between runs (the request's number, pointers).
std::vector<OrderedJson> stepsFrom(const std::vector<OrderedJson>& trace, const char* first) {
    std::vector<OrderedJson> steps;
    bool on = false;
    for (OrderedJson step : trace) {
        on = on || step.value("step", "") == first;
        if (!on) continue;
        for (const char* member : {"request", "session", "translator", "library"}) {
            step.erase(member);
        }
        steps.push_back(step);
    }
    return steps;
}

std::vector<std::string> stepNames(const std::vector<OrderedJson>& trace) {
    std::vector<std::string> names;
    for (const OrderedJson& step : trace) names.push_back(step.value("step", ""));
    return names;
}

std::vector<const OrderedJson*> searchSteps(const std::vector<OrderedJson>& trace) {
    std::vector<const OrderedJson*> steps;
    for (const OrderedJson& step : trace) {
        if (step.value("step", "") == "registration_search") steps.push_back(&step);
    }
    return steps;
}

// Directories a, b and c, the default registration directory under the
// shared directory, and a current directory that holds the registration
// too, so that a list element taken for the current directory shows.
class RegistrationPathTest : public ::testing::Test {
protected:
    RegistrationPathTest()
        : name_("regpath_" + fs::u8path(directory_.path()).filename().u8string()) {
        for (const char* folder : {"a", "b", "c", "cwd"}) {
            fs::create_directories(fs::u8path(directory_ / folder));
        }
        fs::create_directories(fs::u8path(folder("default")));
        installer_.setUnits("", "OVSHAREDDIR",
                            fs::u8path(directory_ / "shared").u16string() + u'\0');
        hold("cwd");
        previousDirectory_ = fs::current_path();
        fs::current_path(fs::u8path(directory_ / "cwd"));
        ovhosk::platform::testing::forcePrivileged(Privilege::unprivileged);
    }
    ~RegistrationPathTest() override {
        ovhosk::platform::testing::forcePrivileged(Privilege::system);
        fs::current_path(previousDirectory_);
    }

    // The directory of a folder's name; "default" is the default
    // registration directory.
    std::string folder(const std::string& which) const {
        if (which == "default") {
            const char s = testsupport::kPathSeparator;
            return directory_ / "shared" + s + "ovtrelon" + s + "plugins";
        }
        return directory_ / which;
    }

    // The default registration directory as the manager names it.
    std::string defaultDirectory() const { return directory_ / "shared" + "\\ovtrelon\\plugins"; }

    std::string registrationPath(const std::string& which) const {
        return folder(which) + testsupport::kPathSeparator + name_ + ".json";
    }

    // Puts a registration of the working test plug-in, marked with the
    // folder's name, or the given text into the folder.
    void hold(const std::string& which) {
        hold(which, testsupport::registrationText(testsupport::testPluginPath("plugin_ok"),
                                                  {{"from", which}}));
    }
    void hold(const std::string& which, const std::string& text) {
        testsupport::writeFile(registrationPath(which), text);
    }

    // The list with {a}, {b}, {c} replaced by those folders and {;} by the
    // platform's separator.
    std::string list(std::string text) const {
        const std::pair<std::string, std::string> names[] = {{"{a}", folder("a")},
                                                             {"{b}", folder("b")},
                                                             {"{c}", folder("c")},
                                                             {"{;}", kListSeparator}};
        for (const auto& [placeholder, value] : names) {
            for (size_t at = text.find(placeholder); at != std::string::npos;
                 at = text.find(placeholder, at + value.size())) {
                text.replace(at, placeholder.size(), value);
            }
        }
        return text;
    }

    // Creates the translator with the variable as given (null: unset) and
    // the directory argument as given (null: none), traced.
    Outcome create(const char* variable, const char* directory) {
        const auto path = variable != nullptr
                              ? std::make_unique<ScopedEnvironmentVariable>(kVariable, variable)
                              : std::make_unique<ScopedEnvironmentVariable>(kVariable);
        // The session keeps the trace's mode that it was created with.
        ScopedEnvironmentVariable debug("OVTRELON_DEBUG", "json");
        HostStatus host;
        Session* session = nullptr;
        {
            testsupport::StderrCapture quiet;
            session = ovtrelonmgr_createSession(host.get());
        }
        Outcome outcome;
        const auto registryBefore = ovhosk::platform::testing::registryCounts();
        const auto loaderBefore = ovhosk::platform::testing::loaderCounts();
        std::string trace;
        {
            testsupport::StderrCapture capture;
            const auto* translator = reinterpret_cast<const TestTranslator*>(
                ovtrelonmgr_createTrelon(session, name_.c_str(), host.get(), directory));
            trace = capture.finish();
            if (translator != nullptr) {
                outcome.from =
                    OrderedJson::parse(translator->registrationInfo).value("from", "(none)");
            }
        }
        const auto registryAfter = ovhosk::platform::testing::registryCounts();
        const auto loaderAfter = ovhosk::platform::testing::loaderCounts();
        {
            testsupport::StderrCapture quiet;
            ovtrelonmgr_destroySession(session);
        }
        outcome.code = host.status.code;
        outcome.description = testsupport::descriptionOf(host.status);
        outcome.registry = {registryAfter.opens - registryBefore.opens,
                            registryAfter.closes - registryBefore.closes,
                            registryAfter.queries - registryBefore.queries, 0};
        outcome.loader = {loaderAfter.loads - loaderBefore.loads,
                          loaderAfter.unloads - loaderBefore.unloads};
        outcome.trace = testsupport::jsonLinesOf(trace);
        return outcome;
    }

    // Expects two outcomes to be the same request: code, description,
    // registry and loader work, and the trace from the registration file on.
    static void expectSame(const Outcome& one, const Outcome& other) {
        EXPECT_EQ(one.code, other.code);
        EXPECT_EQ(one.description, other.description);
        EXPECT_EQ(one.from, other.from);
        EXPECT_EQ(one.registry.opens, other.registry.opens);
        EXPECT_EQ(one.registry.closes, other.registry.closes);
        EXPECT_EQ(one.registry.queries, other.registry.queries);
        EXPECT_EQ(one.loader.loads, other.loader.loads);
        EXPECT_EQ(one.loader.unloads, other.loader.unloads);
        EXPECT_EQ(stepsFrom(one.trace, "registration_file"),
                  stepsFrom(other.trace, "registration_file"));
    }

    testsupport::TestRegistryRoot root_;
    testsupport::TemporaryDirectory directory_;
    std::string name_;
    testsupport::TestRegistry installer_{testsupport::kInstallerKey, root_.directory()};
    fs::path previousDirectory_;
};

// Which folder the translator comes from, and which directories the trace
// shows tried, for lists and holdings of every kind.
TEST_F(RegistrationPathTest, TheFirstDirectoryThatHoldsTheFileIsUsed) {
    struct Case {
        const char* label;
        const char* list;
        std::vector<std::string> holding;
        // Where the translator comes from; "" when the create fails.
        std::string from;
        // The directories tried, in order, and whether each held the file.
        std::vector<std::pair<std::string, bool>> tried;
    };
    const Case cases[] = {
        {"first of two", "{a}{;}{b}", {"a", "b", "default"}, "a", {{"a", true}}},
        {"second of two", "{a}{;}{b}", {"b", "default"}, "b", {{"a", false}, {"b", true}}},
        {"in none", "{a}{;}{b}", {"default"}, "default", {{"a", false}, {"b", false}}},
        {"in none and not in the default directory",
         "{a}{;}{b}",
         {},
         "",
         {{"a", false}, {"b", false}}},
        {"one directory", "{c}", {"c", "default"}, "c", {{"c", true}}},
        {"empty elements are skipped",
         "{;}{;}{a}{;}{;}{b}{;}",
         {"b", "default"},
         "b",
         {{"a", false}, {"b", true}}},
        {"only separators", "{;}{;}", {"default"}, "default", {}},
        {"a relative element is the host's current directory's",
         "rel",
         {"rel", "default"},
         "rel",
         {{"rel", true}}},
    };
    fs::create_directories(fs::u8path(directory_ / "cwd" + testsupport::kPathSeparator + "rel"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* which : {"a", "b", "c", "default"})
            fs::remove(fs::u8path(registrationPath(which)));
        const std::string rel = directory_ / "cwd" + testsupport::kPathSeparator + "rel";
        fs::remove(fs::u8path(rel + testsupport::kPathSeparator + name_ + ".json"));
        for (const std::string& which : c.holding) {
            if (which == "rel") {
                testsupport::writeFile(
                    rel + testsupport::kPathSeparator + name_ + ".json",
                    testsupport::registrationText(testsupport::testPluginPath("plugin_ok"),
                                                  {{"from", "rel"}}));
            } else {
                hold(which);
            }
        }

        const Outcome outcome = create(list(c.list).c_str(), nullptr);
        EXPECT_EQ(outcome.from, c.from) << outcome.description;
        const std::vector<const OrderedJson*> steps = searchSteps(outcome.trace);
        ASSERT_EQ(steps.size(), c.tried.size()) << testing::PrintToString(outcome.trace);
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string directory =
                c.tried[i].first == "rel" ? "rel" : folder(c.tried[i].first);
            EXPECT_EQ(steps[i]->value("variable", ""), kVariable);
            EXPECT_EQ(steps[i]->value("directory", ""), directory);
            EXPECT_EQ(steps[i]->value("path", ""), directory + "\\" + name_ + ".json");
            EXPECT_EQ(steps[i]->value("found", OrderedJson()), c.tried[i].second);
        }
        // The registration file step names the directory that was used, and
        // the shared directory is read only when none of the list held the
        // file.
        const bool fellThrough = c.tried.empty() || !c.tried.back().second;
        std::vector<std::string> expected = stepNames(outcome.trace);
        size_t at = 0;
        while (at < expected.size() && expected[at] != "registration_file") ++at;
        ASSERT_LT(at, expected.size());
        EXPECT_EQ(expected[at - 1], fellThrough ? "shared_dir" : "registration_search");
        EXPECT_EQ(outcome.trace[at].value("directory", ""),
                  fellThrough ? defaultDirectory() : steps.back()->value("directory", ""));
        // Falling through, the request is the one made without the list.
        if (fellThrough) expectSame(outcome, create(nullptr, nullptr));
    }
}

// Unset, empty, or nothing but separators: the same request as ever, with
// no step of its own, whether it succeeds or fails.
TEST_F(RegistrationPathTest, UnsetOrEmptyChangesNothing) {
    const struct {
        const char* label;
        bool registered;
        bool sharedDir;
    } setups[] = {{"registered", true, true},
                  {"not registered", false, true},
                  {"no shared directory", true, false}};
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.label);
        fs::remove(fs::u8path(registrationPath("default")));
        if (setup.registered) hold("default");
        testsupport::TestRegistry installer(testsupport::kInstallerKey, root_.directory());
        if (setup.sharedDir) {
            installer.setUnits("", "OVSHAREDDIR",
                               fs::u8path(directory_ / "shared").u16string() + u'\0');
        }
        const Outcome unset = create(nullptr, nullptr);
        EXPECT_EQ(unset.from, setup.registered && setup.sharedDir ? "default" : "");
        for (const std::string value : {"", kListSeparator, "{;}{;}"}) {
            SCOPED_TRACE("\"" + value + "\"");
            const Outcome outcome = create(list(value).c_str(), nullptr);
            expectSame(outcome, unset);
            EXPECT_EQ(stepNames(outcome.trace), stepNames(unset.trace));
        }
    }
}

// Found in the list, a registration is read exactly as from the directory
// argument: the same code, description, registry and loader work and steps,
// for every way a registration can fail or succeed.
TEST_F(RegistrationPathTest, TheFoundDirectoryIsReadAsAGivenOne) {
    const struct {
        const char* label;
        std::string text;
    } registrations[] = {
        {"working",
         testsupport::registrationText(testsupport::testPluginPath("plugin_ok"), {{"from", "a"}})},
        {"empty", ""},
        {"one space", " "},
        {"invalid JSON", "{\"ovtrelon_lib_win32\":\"x\",}"},
        {"no library path", "{\"ovtrelon_lib\":\"x\"}"},
        {"missing library", testsupport::registrationText(directory_ / "absent.dll")},
        {"registry variable", testsupport::registrationText("$noSuchValue\\x.dll")},
        {"plug-in fails",
         testsupport::registrationText(testsupport::testPluginPath("plugin_fails"))},
    };
    for (const auto& registration : registrations) {
        SCOPED_TRACE(registration.label);
        hold("a", registration.text);
        const Outcome given = create(nullptr, folder("a").c_str());
        const Outcome found = create(list("{a}").c_str(), nullptr);
        expectSame(found, given);
        EXPECT_EQ(searchSteps(given.trace).size(), 0u);
    }
}

// A directory argument is used as ever: the list is neither searched nor
// traced, whether the directory holds the registration or not.
TEST_F(RegistrationPathTest, AGivenDirectoryIgnoresTheList) {
    hold("a");
    hold("b");
    for (const char* which : {"b", "c"}) {
        SCOPED_TRACE(which);
        const Outcome unset = create(nullptr, folder(which).c_str());
        const Outcome set = create(list("{a}").c_str(), folder(which).c_str());
        EXPECT_EQ(set.from, std::string(which) == "b" ? "b" : "");
        expectSame(set, unset);
        EXPECT_EQ(stepNames(set.trace), stepNames(unset.trace));
    }
}

// In a privileged process the list is not searched: one step says it was
// ignored, and the request is the one made without it, found in the
// default directory or failing there.
TEST_F(RegistrationPathTest, APrivilegedProcessIgnoresTheList) {
    hold("a");
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        fs::remove(fs::u8path(registrationPath("default")));
        if (registered) hold("default");
        ovhosk::platform::testing::forcePrivileged(Privilege::privileged);
        const Outcome unset = create(nullptr, nullptr);
        const std::string value = list("{a}{;}{b}");
        const Outcome ignored = create(value.c_str(), nullptr);
        ovhosk::platform::testing::forcePrivileged(Privilege::unprivileged);
        const Outcome searched = create(value.c_str(), nullptr);

        EXPECT_EQ(searched.from, "a");
        EXPECT_EQ(ignored.from, registered ? "default" : "");
        expectSame(ignored, unset);
        const std::vector<const OrderedJson*> steps = searchSteps(ignored.trace);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(*steps[0], (OrderedJson{{"request", (*steps[0])["request"]},
                                          {"step", "registration_search"},
                                          {"variable", kVariable},
                                          {"value", value},
                                          {"ignored", true},
                                          {"reason", "privileged process"}}));
        EXPECT_EQ(stepNames(ignored.trace)[2], "shared_dir");
    }
}

}  // namespace
